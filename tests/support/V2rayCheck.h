// Debian's v2ray 4.34 as the judge of the configurations we write.
#pragma once

#include <QString>

namespace tavrine::test {

// The engine the checks run.
QString v2rayPath();

// What the core's engine layer changes before 4.34 sees a configuration:
// the program's private "tavrine…" members go, routing rules get
// "type":"field", and QUIC is no sniffable protocol yet. Nothing else
// changes, so any other mistake still fails the check.
QString forV2ray434(const QString &config);

struct EngineVerdict {
    int exitCode = -1; // -1: the engine could not be run or did not answer
    QString output; // what it printed, trimmed
};

// `v2ray -test` on the configuration as given (on stdin); geo files are
// looked up in assetDir when it is set.
EngineVerdict v2rayTest(const QString &config, const QString &assetDir = QString());

} // namespace tavrine::test
