// The program's version. The project's version in CMake is the one place
// that holds it; the build passes it in.
#pragma once

constexpr const char* kProgramVersion = TARNWELL_VERSION;
// The main window's title ends in " v" and the first three parts run together.
constexpr const char16_t* kTitleVersion = u" v" TARNWELL_TITLE_VERSION;
