// The program's version, from the build (the project's version in CMake).
#pragma once

constexpr const char* kProgramVersion = TARNWELL_VERSION;
