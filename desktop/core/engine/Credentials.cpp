#include "engine/Credentials.h"

#include <QRandomGenerator>

namespace tavrine {

QString randomAlphanumeric(int length)
{
    QString out;
    out.reserve(length);
    // system() reads the operating system's secure source (getrandom).
    QRandomGenerator *rng = QRandomGenerator::system();
    for (int i = 0; i < length; ++i)
        out.append(QLatin1Char(Alphanumeric[alphabetIndex(rng->generate())]));
    return out;
}

} // namespace tavrine
