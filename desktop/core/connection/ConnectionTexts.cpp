// The short texts the manager shows the user, each in Russian and English.
#include "connection/ConnectionManager.h"

#include "connection/CoreClient.h"
#include "connection/Neighbours.h"

namespace tavrine {

using conn::t;

QString ConnectionManager::serviceUnavailableText(const QString &reason)
{
    // The Russian text goes first and the English second, here and in every call of t() below.
    QString text = t(QStringLiteral("Служба Tavrine недоступна: она не установлена или не запущена."),
                     QStringLiteral("The Tavrine service isn't available: it isn't installed or isn't running."));
    const QString trimmed = reason.trimmed();
    // The reason is filled in after the language is chosen, so it appears as it came. " refused "
    // adds "Error: refused" after the sentence; a reason that is empty or only spaces adds
    // nothing.
    if (!trimmed.isEmpty())
        text += QLatin1Char(' ') + t(QStringLiteral("Ошибка: %1"), QStringLiteral("Error: %1")).arg(trimmed);
    return text;
}

// For a service that is there but silent, so the advice is a restart; serviceErrorText() picks it
// for a timeout.
QString ConnectionManager::serviceHungText()
{
    return t(QStringLiteral("Служба Tavrine не отвечает. Перезапустите службу или компьютер."),
             QStringLiteral("The Tavrine service doesn't answer. Restart the service or the computer."));
}

// The detail is compared exactly, including case. Whatever isn't listed here, an empty detail too,
// ends as the unexpected stop, so a new stop reason in the service needs its own branch to get a
// calmer text.
QString ConnectionManager::serviceStoppedText(const QString &detail)
{
    // The service announces an ordinary stop (systemd's SIGTERM, also at
    // the system's shut-down) as "stopped", SIGINT as "interrupted".
    if (detail == QLatin1String("system shutdown") || detail == QLatin1String("stopped")
        || detail == QLatin1String("interrupted"))
        return t(QStringLiteral("Соединение прервано: система завершает работу."),
                 QStringLiteral("Disconnected: the system is shutting down."));
    // Kept apart from the shut-down texts because the computer stays on: the user can connect
    // again, and is told so.
    if (detail == QLatin1String("restart for update"))
        return t(
            QStringLiteral("Соединение прервано: служба Tavrine перезапускается после обновления. Подключитесь снова."),
            QStringLiteral("Disconnected: the Tavrine service restarts after an update. Connect again."));
    return t(QStringLiteral("Соединение прервано: служба Tavrine неожиданно остановилась."),
             QStringLiteral("Disconnected: the Tavrine service stopped unexpectedly."));
}

// Unlike serviceUnavailableText(), this is for a service that runs but lacks the rights, so it
// advises reinstalling instead of calling the service missing.
QString ConnectionManager::serviceNoRightsText()
{
    return t(QStringLiteral("Служба Tavrine работает без прав администратора, которые нужны для режима TUN. "
                            "Переустановите службу."),
             QStringLiteral("The Tavrine service runs without the administrator rights TUN mode needs. "
                            "Reinstall the service."));
}

// Covers the case where the restart announced by the "restart for update" text never completes, so
// connecting again is not offered as a remedy.
QString ConnectionManager::serviceRestartFailedText()
{
    return t(QStringLiteral("Служба Tavrine не перезапустилась после обновления. Перезагрузите компьютер или "
                            "переустановите Tavrine."),
             QStringLiteral("The Tavrine service didn't restart after the update. Restart the computer or "
                            "reinstall Tavrine."));
}

// The text spells out the path to the setting in both languages. Renaming that page or section
// means changing both strings here.
QString ConnectionManager::samePortsText()
{
    return t(QStringLiteral("У SOCKS5 и HTTP прокси одинаковый порт. Задайте разные порты в «Настройки → Входящие "
                            "подключения»."),
             QStringLiteral("The SOCKS5 and HTTP proxies have the same port. Set different ports in «Settings → "
                            "Inbounds»."));
}

// Offers two ways out, emptying the list or changing the TUN engine, and names a settings path for
// each. Those names and the engine names must stay the same as on the settings pages.
QString ConnectionManager::blockListUnavailableText()
{
    return t(QStringLiteral("С tun2proxy Block-лист не действует: у него нет правил по программам. Очистите Block-лист в "
                            "«Настройки → Прокси для приложений» или выберите Engine TUN или Sing-box в «Дополнительных "
                            "настройках → TUN»."),
             QStringLiteral("The block list can't take effect with tun2proxy: it has no per-program rules. Clear the "
                            "block list in «Settings → Per-app proxy» or choose Engine TUN or Sing-box in Advanced "
                            "settings → TUN."));
}

// Both languages need %1 for the name and %2 for the port, as the values are filled in after the
// language is chosen. Server "Home" with port 70000 reads: The server «Home» has port 70000, but a
// port must be a number from 1 to 65535.
QString ConnectionManager::serverPortText(const QString &server, int port)
{
    return t(QStringLiteral("У сервера «%1» порт %2, а порт должен быть числом от 1 до 65535. Попросите у провайдера "
                            "исправленную ссылку."),
             QStringLiteral("The server «%1» has port %2, but a port must be a number from 1 to 65535. Ask the "
                            "provider for a corrected link."))
        .arg(server)
        .arg(port);
}

// Leaves two causes open, because failed DNS queries alone can't tell a dead server from blocked
// DNS. ConnectionMonitor logs the same pair of causes when its DNS verdict is negative.
QString ConnectionManager::serverUnreachableText()
{
    return t(QStringLiteral("Похоже, выбранный сервер не работает или DNS заблокирован. Попробуйте другой сервер "
                            "или обратитесь в поддержку."),
             QStringLiteral("The selected server seems to be down, or DNS is blocked. Try another server or "
                            "contact support."));
}

// More definite than serverUnreachableText(): the evidence here is unanswered requests through the
// server, so DNS isn't mentioned.
QString ConnectionManager::serverDownText()
{
    return t(QStringLiteral("Похоже, выбранный сервер не работает: запросы через него остаются без ответа. Попробуйте "
                            "другой сервер или обратитесь в поддержку."),
             QStringLiteral("The selected server seems to be down: requests through it go unanswered. Try another "
                            "server or contact support."));
}

// The engine and the core can stop separately: ConnectionMonitor learns of a stopped engine from a
// core that still answers. This text and coreStoppedText() differ in just that word, so a change
// to one usually belongs in the other.
QString ConnectionManager::engineStoppedText()
{
    return t(QStringLiteral("Соединение прервано: движок Tavrine неожиданно остановился, и трафик больше не идёт через "
                            "сервер. Подключитесь снова."),
             QStringLiteral("Disconnected: the Tavrine engine stopped unexpectedly, and your traffic no longer goes "
                            "through the server. Connect again."));
}

QString ConnectionManager::coreStoppedText()
{
    return t(QStringLiteral("Соединение прервано: ядро Tavrine неожиданно остановилось, и трафик больше не идёт через "
                            "сервер. Подключитесь снова."),
             QStringLiteral("Disconnected: the Tavrine core stopped unexpectedly, and your traffic no longer goes "
                            "through the server. Connect again."));
}

// Promises that the user's proxy settings are untouched. That holds only if the caller saves them
// before changing anything and gives up when the saving fails.
QString ConnectionManager::systemProxyFailedText()
{
    return t(QStringLiteral("Не удалось включить системный прокси: ваши настройки прокси не удалось сохранить, "
                            "поэтому они не изменены. Проверьте, что в папку данных Tavrine можно записывать, и "
                            "подключитесь снова."),
             QStringLiteral("Couldn't set the system proxy: your own proxy settings couldn't be saved first, so "
                            "they were left as they are. Check that Tavrine's data folder can be written to, then "
                            "connect again."));
}

// Turns an error from the core client into a text for the user. The timeout has to match as a
// whole, while the unavailable error is a prefix that may carry a reason after it.
QString ConnectionManager::serviceErrorText(const QString &error)
{
    if (error == CoreClient::ServiceTimeoutError)
        return serviceHungText();
    // What follows the prefix becomes the reason: with " refused" after it, the text ends in
    // "Error: refused", and with nothing after it, only the plain sentence is left.
    if (error.startsWith(CoreClient::ServiceUnavailableError))
        return serviceUnavailableText(error.mid(CoreClient::ServiceUnavailableError.size()));
    // Any other error is passed on word for word and untranslated, and an empty one stays empty.
    return error;
}

} // namespace tavrine
