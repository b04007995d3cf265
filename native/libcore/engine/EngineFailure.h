// Why an engine run failed, as the engine program says it on its last line
// in a fixed form: the stage it ended at, the kind of failure and the port
// of a clash. The human line before it is the user's to read and free to
// change; the engine layer branches only on this.
#pragma once

#include <string_view>

namespace tavrine::engine {

struct Failure {
    enum class Stage { None, Load, Restrict, Create, Start };
    enum class Kind { None, PortInUse, Refused, Invalid, Other };
    Stage stage = Stage::None;
    Kind kind = Kind::None;
    // The port another program holds, for a clash the engine could place.
    int port = 0;

    // Another program held that port.
    bool clashesOn(int clashPort) const { return kind == Kind::PortInUse && port == clashPort && port > 0; }
};

// The failure the output's last failure line tells; kind None without one
// (a panic, a signal).
Failure failureOf(std::string_view output);

// Whether a line is the engine program's failure line, which is never the
// reason shown.
bool isFailureLine(std::string_view line);

// A clash the engine layer saw itself: another program listens on a port
// beside the engine.
Failure portClashOn(int port);

} // namespace tavrine::engine
