/*
 * Answers the arguments that only want text printed. answer() picks the help or the version,
 * writes it to standard output and returns 0, or returns -1 without printing when neither was
 * asked for, so the caller can tell that the start should go on.
 */
#include "startup/ProgramInfo.h"

#include "lang/Lang.h"
#include "model/Version.h"

#include <QLocale>

#include <cstdio>

namespace tavrine::ProgramInfo {

QString helpText(bool russian)
{
    // The Russian and English texts are separate literals listing the same options, so an option
    // added, renamed or removed in one has to be changed in the other too.
    if (russian)
        return QStringLiteral(
            "Использование: tavrine [ПАРАМЕТР…] [ССЫЛКА…]\n"
            "VPN- и прокси-клиент Tavrine.\n"
            "\n"
            "Параметры:\n"
            "  --connect          подключиться (в уже запущенной программе, если она есть)\n"
            "  --disconnect       отключиться\n"
            "  --toggle           подключиться или отключиться\n"
            "  --autostart        запуск при входе в систему: окно остаётся скрытым\n"
            "  --headless         без окна, управление через сокет управления\n"
            "  --portable         запуск без установки (AppImage)\n"
            "  --setup            установить или обновить AppImage в папку пользователя\n"
            "  --uninstall        удалить установленный AppImage\n"
            "  --silent, --verysilent  установка или удаление без вопросов (вторая — без окна)\n"
            "  --help             показать эту справку\n"
            "  --version          показать версию\n"
            "\n"
            "Ссылки tavrine://… и ссылки серверов импортируются в запущенную программу.\n");
    return QStringLiteral(
        "Usage: tavrine [OPTION...] [LINK...]\n"
        "The Tavrine VPN and proxy client.\n"
        "\n"
        "Options:\n"
        "  --connect          connect (in the running program, when there is one)\n"
        "  --disconnect       disconnect\n"
        "  --toggle           connect or disconnect\n"
        "  --autostart        the start at login: the window stays hidden\n"
        "  --headless         no window, driven through the control socket\n"
        "  --portable         run without installing (AppImage)\n"
        "  --setup            install or update the AppImage in the user's folder\n"
        "  --uninstall        remove the installed AppImage\n"
        "  --silent, --verysilent  install or remove without questions (the second without a window)\n"
        "  --help             show this help\n"
        "  --version          show the version\n"
        "\n"
        "tavrine:// links and server links are imported into the running program.\n");
}

QString versionText()
{
    // Ends with its own newline, as the help texts do, because fputs() in answer() adds none.
    return QStringLiteral("tavrine %1\n").arg(QLatin1String(AppVersion));
}

int answer(const QStringList &args)
{
    QString text;
    // Help is tested first, so "--version --help" prints the help. Arguments must match whole:
    // "--help=all" matches nothing here and gives -1. The language follows the system locale's
    // name.
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h")))
        text = helpText(Lang::russianFor(QString(), QLocale::system().name()));
    else if (args.contains(QStringLiteral("--version")))
        text = versionText();
    else
        return -1;
    // Converts to the encoding of the locale for the terminal. The temporary byte array lives
    // until the end of this statement, so the pointer stays valid during the call; storing
    // constData() in a variable first would leave it dangling.
    std::fputs(text.toLocal8Bit().constData(), stdout);
    return 0;
}

} // namespace tavrine::ProgramInfo
