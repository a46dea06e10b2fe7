/*
 * Turns the argument list into a CommandLine for the caller to act on; nothing is printed here.
 * CLI11 checks the syntax and fills a Parser, then ParseCommandLine checks the rules between
 * options and copies the values across. Help, version and usage errors come back as mode kExit
 * with their text in `out` or `err`.
 */
#include "app/command_line.h"

#include <CLI/CLI.hpp>

#include "res/version.h"

namespace {

// The options write through references to these members during the parse, so a Parser must stay in
// place from construction until its values have been read. The option pointers belong to `app` and
// tell whether an option was given, which an empty text alone cannot.
struct Parser {
  CLI::App app{"Tarnwell measures how fast a graphics adapter issues compute dispatches and how fast the "
               "CPU runs the same FFT arithmetic. Without options it opens its window.",
               "tarnwell"};
  bool list = false;
  bool run = false;
  std::string json;
  CLI::Option* jsonOption = nullptr;
  CLI::Option* adapterOption = nullptr;
  CLI::Option* singleOption = nullptr;
  std::string adapter;
  bool single = false;

  Parser() {
    app.set_version_flag("--version", std::string("tarnwell ") + kProgramVersion);
    auto* listOption = app.add_flag("--list", list, "List the adapters, in catalogue order, and exit");
    auto* runOption = app.add_flag("--run", run, "Run the benchmark on the console");
    listOption->excludes(runOption);
    adapterOption = app.add_option("--adapter", adapter, "With --run: the adapter's slot (default 0)")
                        ->type_name("SLOT")
                        ->allow_extra_args(false);
    singleOption = app.add_flag("--single-threaded", single, "With --run: one CPU worker instead of 12");
    // The value may be left out. count() then still rises while the text stays empty, which is how
    // the checks below tell a bare --json from one with a file.
    jsonOption = app.add_option("--json", json,
                                "With --list: list as JSON. With --run: write the results as JSON to FILE, "
                                "or to standard output for -")
                     ->type_name("[FILE|-]")
                     ->expected(0, 1);
    app.footer("Ctrl-C stops a run after the slice in progress; the results are still written.");
  }
};

}  // namespace

std::string UsageText() { return Parser().app.help(); }

CommandLine ParseCommandLine(int argc, const char* const* argv) {
  CommandLine cl;
  if (argc <= 1) return cl;
  Parser p;
  auto usageError = [&](const std::string& sentence) {
    cl.mode = CommandLine::Mode::kExit;
    cl.exitCode = 2;
    cl.err = "tarnwell: " + sentence + "\n\n" + p.app.help();
    return cl;
  };
  try {
    // Help and version arrive as exceptions derived from ParseError, so their handlers have to
    // stand before the general one.
    p.app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    cl.mode = CommandLine::Mode::kExit;
    cl.out = p.app.help();
    return cl;
  } catch (const CLI::CallForVersion& e) {
    cl.mode = CommandLine::Mode::kExit;
    cl.out = std::string(e.what()) + "\n";
    return cl;
  } catch (const CLI::ParseError& e) {
    return usageError(e.what());
  }
  if (!p.list && !p.run) return usageError("say --list or --run (or nothing, for the window).");
  const bool jsonGiven = p.jsonOption->count() > 0;
  if (p.list) {
    if (p.adapterOption->count() > 0 || p.singleOption->count() > 0) {
      return usageError("--adapter and --single-threaded go with --run.");
    }
    if (jsonGiven && !p.json.empty()) return usageError("--list --json takes no file; it lists to standard output.");
    cl.mode = CommandLine::Mode::kList;
    cl.json = jsonGiven;
    return cl;
  }
  if (jsonGiven && p.json.empty()) return usageError("--json needs a file name, or - for standard output.");
  // At most four digits reach stoi, so it cannot overflow. Longer input becomes 9999, a slot for
  // which AdapterAt has no record.
  if (p.adapterOption->count() > 0) {
    // Decimal digits only: "0x10" is no slot 16, "-1" no slot at all.
    const std::string& a = p.adapter;
    const bool digits = !a.empty() && a.find_first_not_of("0123456789") == std::string::npos;
    if (!digits) {
      // Chooses the wording: "-5" is answered with "is not one", "7a" and a lone "-" with "is not
      // a number".
      const bool negative = a.size() > 1 && a[0] == '-' && a.find_first_not_of("0123456789", 1) == std::string::npos;
      return usageError("--adapter takes a slot number, as tarnwell --list shows them; " +
                        (a.empty() ? std::string("an empty text is not a number.")
                                   : "'" + a + (negative ? "' is not one." : "' is not a number.")));
    }
    // Past the catalogue's 256 slots any number is as wrong as the next.
    cl.adapter = a.size() > 4 ? 9999 : std::stoi(a);
  }
  cl.mode = CommandLine::Mode::kRun;
  cl.json = jsonGiven;
  cl.jsonPath = p.json;
  cl.singleThreaded = p.single;
  return cl;
}
