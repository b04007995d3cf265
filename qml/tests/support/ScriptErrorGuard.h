// Makes a Qt Quick test fail when its engine reports a script error: a
// handler that throws (a missing method, an unknown name) or a binding whose
// value cannot be assigned. Qt only prints those, and the test would pass.
#pragma once

class QQmlEngine;

namespace tavrine::test {

// Every such error of `engine` from now on fails the test function that is
// running, unless Qt itself raises it where no test can avoid it.
void failOnScriptErrors(QQmlEngine *engine);

} // namespace tavrine::test
