/*
 * Turns argv into a CommandLine in two stages. CLI11 first splits the arguments into the fields of
 * a Parser, mostly as plain text; ParseCommandLine then checks which options go together and
 * converts the texts itself, so that a refusal can say in one sentence what the option takes. The
 * checks run in a fixed order: one mode at most, then at least one, then each option's own rules,
 * and last the filling in of the chosen mode. A refusal comes back as mode kExit with code 2 and
 * its text in err, not as an exception.
 */
#include "console/command_line.h"

#include <CLI/CLI.hpp>

#include <cstdlib>
#include <regex>
#include <string>

#include "platform/system/time_text.h"
#include "res/version.h"

namespace {

// CLI11 keeps references to these fields and writes to them during parse, so a Parser has to stay
// where it was built. The Option pointers belong to app and serve to ask count(), which tells an
// option left out from one given an empty text.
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
  bool keep = false;
  bool history = false;
  std::string limit;
  std::string since;
  CLI::Option* limitOption = nullptr;
  CLI::Option* sinceOption = nullptr;
  std::string show;
  std::vector<std::string> import;
  std::string forget;
  std::vector<std::string> compare;
  std::string baseline;
  std::string failIfSlower;
  std::string plot;
  std::string plotSize;
  std::string metrics;
  CLI::Option* metricsOption = nullptr;
  CLI::Option* plotOption = nullptr;
  CLI::Option* plotSizeOption = nullptr;
  CLI::Option* baselineOption = nullptr;
  CLI::Option* failOption = nullptr;
  CLI::Option* keepOption = nullptr;
  CLI::Option* historyOption = nullptr;
  CLI::Option* showOption = nullptr;
  CLI::Option* importOption = nullptr;
  CLI::Option* forgetOption = nullptr;
  CLI::Option* compareOption = nullptr;
  std::string repeat;
  std::string inSet;
  CLI::Option* repeatOption = nullptr;
  CLI::Option* inSetOption = nullptr;

  Parser() {
    app.set_version_flag("--version", std::string("tarnwell ") + kProgramVersion);
    app.add_flag("--list", list, "List the adapters, in catalogue order, and exit");
    app.add_flag("--run", run, "Run the benchmark on the console");
    adapterOption = app.add_option("--adapter", adapter, "With --run: the adapter's slot (default 0)")
                        ->type_name("SLOT")
                        ->allow_extra_args(false);
    singleOption = app.add_flag("--single-threaded", single, "With --run: one CPU worker instead of 12");
    // With zero or one value expected, a bare --json is accepted: its count is then above zero
    // while json stays empty. The modes below treat that case differently.
    jsonOption = app.add_option("--json", json,
                                "With --list or --history: list as JSON. With --run, --show or --compare: write "
                                "the results (or the comparison) as JSON to FILE, or to standard output for -")
                     ->type_name("[FILE|-]")
                     ->expected(0, 1);
    keepOption = app.add_flag("--keep", keep, "With --run: keep the results in the run history");
    repeatOption = app.add_option("--repeat", repeat,
                                  "With --run: make K whole runs (2 to 20), one after another, each in a fresh "
                                  "process: a set, which comparisons judge by how much its runs differ")
                       ->type_name("K");
    // An empty group name keeps the option out of the help text. RunSet passes it to the processes
    // it starts.
    inSetOption = app.add_option("--in-set", inSet)->group("");
    historyOption = app.add_flag("--history", history, "List the kept runs, newest first (--json: as JSON)");
    limitOption = app.add_option("--limit", limit, "With --history: only the newest N runs")->type_name("N");
    sinceOption = app.add_option("--since", since, "With --history: only runs kept from this date on (UTC)")
                      ->type_name("DATE");
    showOption = app.add_option("--show", show, "Give back a kept run's results document, as it was written")
                     ->type_name("ID");
    // An upper bound of -1 means no limit, so one --import takes all the file names that follow
    // it.
    importOption = app.add_option("--import", import, "Keep results documents from files (other machines')")
                       ->option_text("FILE...")
                       ->expected(1, -1);
    forgetOption = app.add_option("--forget", forget, "Remove a kept run")->type_name("ID");
    compareOption = app.add_option("--compare", compare, "Compare two kept runs, stage by stage")
                        ->option_text("ID ID")
                        ->expected(2);
    baselineOption = app.add_option("--baseline", baseline,
                                     "With --run: compare the new run with kept run ID afterwards")
                         ->type_name("ID");
    failOption = app.add_option("--fail-if-slower", failIfSlower,
                                "With --compare or --baseline: exit with 3 when a stage is slower, really, by "
                                "more than PCT percent, and with 4 when a stage cannot be compared")
                     ->type_name("PCT");
    plotOption = app.add_option("--plot", plot,
                                "With --run, --show or --compare: draw the Results window's charts into FILE "
                                "(.png or .svg), with no display needed. With --history: the kept runs' scores "
                                "over time")
                     ->type_name("FILE");
    metricsOption = app.add_option("--metrics", metrics,
                                   "With --run or --show: write the run's scores, intervals and conditions to FILE "
                                   "in Prometheus's text format (for node_exporter's textfile collector)")
                        ->type_name("FILE");
    plotSizeOption = app.add_option("--plot-size", plotSize, "With --plot: the picture's size (default 1200x900)")
                         ->type_name("WxH");
    app.footer("Ctrl-C stops a run after the slice in progress; the results are still written.");
  }
};

}  // namespace

// Never prints or exits; RunConsole acts on the result. With no arguments the defaults come back,
// which means kDialog.
CommandLine ParseCommandLine(int argc, const char* const* argv) {
  CommandLine cl;
  if (argc <= 1) return cl;
  Parser p;
  // Returns a copy of cl with whatever earlier checks had already filled in, so for a refusal only
  // mode, exitCode and err are meaningful.
  auto usageError = [&](const std::string& sentence) {
    cl.mode = CommandLine::Mode::kExit;
    cl.exitCode = 2;
    cl.err = "tarnwell: " + sentence + "\n" + kHelpHint;
    return cl;
  };
  // CLI11 reports help and version by throwing, too. Those types and ArgumentMismatch derive from
  // ParseError, so its handler has to come last or it would turn --help into a usage error.
  try {
    p.app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    cl.mode = CommandLine::Mode::kExit;
    cl.out = p.app.help();
    if (!cl.out.empty() && cl.out.back() != '\n') cl.out += '\n';
    return cl;
  } catch (const CLI::CallForVersion& e) {
    cl.mode = CommandLine::Mode::kExit;
    cl.out = std::string(e.what()) + "\n";
    return cl;
  } catch (const CLI::ArgumentMismatch& e) {
    // CLI11's own words on counts read badly; say what the option takes.
    for (int i = 1; i < argc; ++i) {
      if (std::string(argv[i]) == "--compare") return usageError("--compare takes two run ids.");
    }
    return usageError(e.what());
  } catch (const CLI::ParseError& e) {
    return usageError(e.what());
  }
  const bool jsonGiven = p.jsonOption->count() > 0;
  // count() gives the number of values, not of uses: --compare a b counts 2. The options that take
  // several values are therefore reduced to 0 or 1 before adding.
  const size_t modes = (p.list ? 1 : 0) + (p.run ? 1 : 0) + (p.history ? 1 : 0) + p.showOption->count() +
                       (p.importOption->count() > 0 ? 1 : 0) + p.forgetOption->count() +
                       (p.compareOption->count() > 0 ? 1 : 0);
  if (modes > 1) {
    return usageError("--list, --run, --history, --show, --import, --forget and --compare go one at a time.");
  }
  const bool historyMode = p.history || p.showOption->count() || p.importOption->count() ||
                           p.forgetOption->count() || p.compareOption->count();
  // Past this check exactly one mode is chosen, which the code below relies on. An option that
  // only refines a mode, such as --keep alone, is also refused here, before its own rule is
  // reached.
  if (!p.list && !p.run && !historyMode) {
    return usageError("say --list or --run (or nothing, for the window), or one of the run history's options.");
  }
  if (p.keep && !p.run) return usageError("--keep goes with --run.");
  if ((p.repeatOption->count() > 0 || p.inSetOption->count() > 0) && !p.run) {
    return usageError("--repeat goes with --run.");
  }
  if (p.repeatOption->count() > 0) {
    const std::string& k = p.repeat;
    // At most two digits, so stoi cannot throw. Anything else becomes 0 and fails the range check:
    // "05" is 5, while "1", "21" and "100" are refused.
    const bool digits = !k.empty() && k.size() <= 2 && k.find_first_not_of("0123456789") == std::string::npos;
    const int n = digits ? std::stoi(k) : 0;
    if (n < 2 || n > kMostRepeats) {
      return usageError("--repeat takes a number of runs from 2 to " + std::to_string(kMostRepeats) + "; '" + k +
                        "' is not one.");
    }
    if (p.plotOption->count() > 0 || p.metricsOption->count() > 0) {
      return usageError("--repeat draws no --plot and writes no --metrics; keep the set with --keep and "
                        "--show or --compare its runs.");
    }
    cl.repeat = n;
  }
  if (p.inSetOption->count() > 0) {
    static const std::regex form(R"(([0-9a-f]{16}):(\d{1,2}):(\d{1,2}))");
    std::smatch m;
    // The conversions run only once the pattern has matched, as || stops at the first true
    // operand. The run's number must lie within the set: an ending of :2:5 passes and :6:5 does
    // not.
    if (!std::regex_match(p.inSet, m, form) || std::stoi(m[3]) < 2 || std::stoi(m[3]) > kMostRepeats ||
        std::stoi(m[2]) < 1 || std::stoi(m[2]) > std::stoi(m[3]) || p.repeatOption->count() > 0) {
      return usageError("--in-set is given by tarnwell itself to the runs of a set.");
    }
    cl.inSet = Repetition{m[1], std::stoi(m[2]), std::stoi(m[3])};
  }
  if (p.baselineOption->count() > 0 && !p.run) return usageError("--baseline goes with --run.");
  if (p.plotOption->count() > 0) {
    if (!p.run && !p.showOption->count() && !p.compareOption->count() && !p.history) {
      return usageError("--plot goes with --run, --show, --compare or --history.");
    }
    const std::string& f = p.plot;
    // The ending must be all lower or all upper case; "a.Png" is refused.
    if (!(f.ends_with(".png") || f.ends_with(".svg") || f.ends_with(".PNG") || f.ends_with(".SVG"))) {
      return usageError("--plot takes a file whose name ends in .png or .svg.");
    }
    cl.plotPath = f;
  }
  if (p.metricsOption->count() > 0) {
    if (!p.run && !p.showOption->count()) return usageError("--metrics goes with --run or --show.");
    // Unlike --json, --metrics does not take - for standard output.
    if (p.metrics.empty() || p.metrics == "-") return usageError("--metrics needs a file name.");
    cl.metricsPath = p.metrics;
  }
  if (p.plotSizeOption->count() > 0) {
    if (p.plotOption->count() == 0) return usageError("--plot-size goes with --plot.");
    const std::string& s = p.plotSize;
    const size_t x = s.find('x');
    // One to four digits on each side of a single x, so stoi stays below 10000. For 1200x900, x is
    // 4 and 8 - 4 - 1 = 3 digits follow; 12000x900 has x at 5 and is refused.
    const bool digits = x != std::string::npos && x > 0 && x < 5 && s.size() - x - 1 > 0 && s.size() - x - 1 < 5 &&
                        s.find_first_not_of("0123456789x") == std::string::npos && s.find('x', x + 1) == std::string::npos;
    // A malformed text gives 0 by 0, which the range check below refuses with the same sentence as
    // a size out of range.
    const int w = digits ? std::stoi(s.substr(0, x)) : 0;
    const int h = digits ? std::stoi(s.substr(x + 1)) : 0;
    if (w < 320 || h < 240 || w > 8000 || h > 8000) {
      return usageError("--plot-size takes a width and height such as 1200x900, from 320x240 to 8000x8000.");
    }
    cl.plotWidth = w;
    cl.plotHeight = h;
  }
  if (p.failOption->count() > 0) {
    // --baseline has already been tied to --run above, so its presence is enough here.
    if (!p.compareOption->count() && p.baselineOption->count() == 0) {
      return usageError("--fail-if-slower goes with --compare or --run --baseline.");
    }
    const std::string& f = p.failIfSlower;
    char* end = nullptr;
    const double pct = f.empty() ? -1.0 : std::strtod(f.c_str(), &end);
    // The whole text must be consumed, which refuses "1.2.3" and a lone ".". The character check
    // also shuts out forms strtod would accept, such as "1e3", "inf" and "0x10", and the negated
    // comparison catches NaN. A plain 0 is valid and differs from the option being absent.
    if (f.empty() || end == nullptr || *end != '\0' || !(pct >= 0.0) || pct > 1e6 ||
        f.find_first_not_of("0123456789.") != std::string::npos) {
      return usageError("--fail-if-slower takes a percentage such as 5 or 2.5; '" + f + "' is not one.");
    }
    cl.failIfSlower = pct;
  }
  if ((p.limitOption->count() > 0 || p.sinceOption->count() > 0) && !p.history) {
    return usageError("--limit and --since go with --history.");
  }
  if (p.limitOption->count() > 0) {
    const std::string& n = p.limit;
    // Any count of runs a history could hold (up to 2^63 - 1).
    if (n.empty() || n.size() > 18 || n.find_first_not_of("0123456789") != std::string::npos || std::stoll(n) == 0) {
      return usageError("--limit takes a number of runs, 1 or more; '" + n + "' is not one.");
    }
    cl.limit = std::stoll(n);
  }
  if (p.sinceOption->count() > 0) {
    // A date, or a whole time as the history writes them.
    static const std::regex date(R"((\d{4})-(\d{2})-(\d{2})(T(\d{2}):(\d{2})(:(\d{2}))?Z?)?)");
    std::smatch m;
    const bool form = std::regex_match(p.since, m, date);
    // A day that exists, and a time of day that does.
    const bool real = form && platform::IsCalendarDay(std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3])) &&
                      (!m[4].matched || (std::stoi(m[5]) < 24 && std::stoi(m[6]) < 60 &&
                                         (!m[7].matched || std::stoi(m[8]) < 60)));
    if (!real) {
      return usageError("--since takes a date such as 2026-12-01 (or 2026-12-01T18:30:00Z, UTC); '" + p.since +
                        "' is not one.");
    }
    cl.since = p.since;
  }
  // The history modes share their checks and return from this block, so what follows it concerns
  // only --list and --run.
  if (historyMode) {
    if (p.adapterOption->count() > 0 || p.singleOption->count() > 0) {
      return usageError("--adapter and --single-threaded go with --run.");
    }
    if (jsonGiven && !(p.history || p.showOption->count() || p.compareOption->count())) {
      return usageError("--json goes with --history, --show or --compare.");
    }
    if (p.history && jsonGiven && !p.json.empty()) {
      return usageError("--history --json takes no file; it lists to standard output.");
    }
    cl.json = jsonGiven;
    // A bare --json means standard output here, where --run refuses it. The path is "-" even
    // without --json, so readers must look at cl.json first.
    cl.jsonPath = p.json.empty() ? "-" : p.json;
    if (p.history) cl.mode = CommandLine::Mode::kHistory;
    if (p.showOption->count()) {
      cl.mode = CommandLine::Mode::kShow;
      cl.ids = {p.show};
    }
    if (p.importOption->count()) {
      cl.mode = CommandLine::Mode::kImport;
      cl.files = p.import;
    }
    if (p.forgetOption->count()) {
      cl.mode = CommandLine::Mode::kForget;
      cl.ids = {p.forget};
    }
    if (p.compareOption->count()) {
      cl.mode = CommandLine::Mode::kCompare;
      // CLI11 has already made sure of two ids, so Compare can read both places.
      cl.ids = p.compare;
    }
    return cl;
  }
  if (p.list) {
    if (p.adapterOption->count() > 0 || p.singleOption->count() > 0) {
      return usageError("--adapter and --single-threaded go with --run.");
    }
    if (jsonGiven && !p.json.empty()) return usageError("--list --json takes no file; it lists to standard output.");
    cl.mode = CommandLine::Mode::kList;
    cl.json = jsonGiven;
    return cl;
  }
  // From here on the mode is --run. A bare --json is refused because the document needs a stated
  // destination.
  if (jsonGiven && p.json.empty()) return usageError("--json needs a file name, or - for standard output.");
  if (p.adapterOption->count() > 0) {
    // Decimal digits only: "0x10" is no slot 16, "-1" no slot at all.
    const std::string& a = p.adapter;
    const bool digits = !a.empty() && a.find_first_not_of("0123456789") == std::string::npos;
    if (!digits) {
      // Only changes the wording: "-1" is a number but no slot, while "abc" or a lone "-" is not a
      // number at all.
      const bool negative = a.size() > 1 && a[0] == '-' && a.find_first_not_of("0123456789", 1) == std::string::npos;
      return usageError("--adapter takes a slot number, as tarnwell --list shows them; " +
                        (a.empty() ? std::string("an empty text is not a number.")
                                   : "'" + a + (negative ? "' is not one." : "' is not a number.")));
    }
    // Leading zeros say nothing; past the catalogue's 256 slots any number
    // is as wrong as the next.
    const std::string digitsOnly = a.substr(std::min(a.find_first_not_of('0'), a.size() - 1));
    // More than four digits would risk overflowing stoi, so they all become 9999. Whether the slot
    // exists is checked in Run, once the catalogue is built.
    cl.adapter = digitsOnly.size() > 4 ? 9999 : std::stoi(digitsOnly);
  }
  cl.mode = CommandLine::Mode::kRun;
  cl.keep = p.keep;
  cl.baseline = p.baseline;
  cl.json = jsonGiven;
  cl.jsonPath = p.json;
  cl.singleThreaded = p.single;
  return cl;
}
