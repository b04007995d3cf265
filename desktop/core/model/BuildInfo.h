// The build's own facts: its calendar date, stamped in at build time; the
// version is in the generated model/Version.h.
#pragma once

#include <QDate>

namespace tavrine {

QDate buildDate();

} // namespace tavrine
