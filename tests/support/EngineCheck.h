// The engine program as the judge of the configurations we write.
#pragma once

#include <QString>

namespace tavrine::test {

// The engine the checks run.
QString enginePath();

struct EngineVerdict {
    int exitCode = -1; // -1: the engine could not be run or did not answer
    QString output; // what it printed, trimmed
};

// `tavrine-engine -test` on the configuration as given (on stdin); geo files are
// looked up in assetDir when it is set.
EngineVerdict engineTest(const QString &config, const QString &assetDir = QString());

// What the core hands the engine for a configuration the program sent it:
// the core's own loading step (private "tavrine…" members out, the DNS and TUN parts the core answers beside the engine), or why
// the core refuses it.
struct CoreLoaded {
    QString config;
    QString refusal; // empty when the core accepts it
};
CoreLoaded asCoreSends(const QString &config);

// `tavrine-engine -test` on what the core would hand the engine; a configuration the
// core refuses fails with exit code -1 and the refusal as output.
EngineVerdict coreCheck(const QString &config, const QString &assetDir = QString());

} // namespace tavrine::test
