// The build's own facts: its calendar date, stamped in at build time.
#pragma once

#include <QDate>

namespace tavrine {

QDate buildDate();

} // namespace tavrine
