// The OpenGL test's last answer, kept in the data folder so that a start
// need not wait for the test: it holds while the display settings and every
// file the test loaded (driver, GL libraries, platform plugin) are the same
// as when it was given. A start that uses it checks it again afterwards.
#pragma once

#include "startup/OpenGlProbe.h"

#include <QString>
#include <optional>

namespace tavrine::GraphicsVerdict {

// The file the answer is kept in.
QString path();
// What decides which driver a test would load, besides its files.
QString environment();

// The kept answer when it still holds for `environment`.
std::optional<OpenGlProbe::Result> remembered(const QString &file, const QString &environment);
// Keeps an answer with the sizes and times of its files as they are now.
void remember(const QString &file, const QString &environment, const OpenGlProbe::Result &result);

} // namespace tavrine::GraphicsVerdict
