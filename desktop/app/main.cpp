#include <QGuiApplication>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("tavrine"));
    QGuiApplication::setApplicationVersion(QStringLiteral(TAVRINE_VERSION));
    return 0;
}
