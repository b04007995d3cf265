// Another user (uid 65534) who got to this user's socket folder in /tmp
// first, run as that user with setpriv: it holds the folder's name (a
// folder of its own, or a link of its own to one) or finds it open to
// everyone, listens there on the socket names a program of ours would use,
// and reports every connection it gets on its standard output.
#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace tavrine::test {

class ForeignSquatter {
public:
    enum class Kind { OwnFolder, LinkToOwnFolder, SocketInOpenFolder };

    ForeignSquatter(Kind kind, const QString &folder, const QStringList &sockets)
        : m_folder(folder)
    {
        removeAll();
        if (kind == Kind::SocketInOpenFolder) {
            // The user's own folder, left open to all by a careless chmod.
            QDir().mkpath(folder);
            QFile::setPermissions(folder, QFileDevice::Permissions(0x7777));
        }
        const char *kinds[] = {"own", "link", "open"};
        m_process.start(QStringLiteral("setpriv"),
                        QStringList {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                     QStringLiteral("--clear-groups"), QStringLiteral("/usr/bin/python3"),
                                     QStringLiteral("-c"), QString::fromLatin1(Script),
                                     QLatin1String(kinds[int(kind)]), folder}
                            + sockets);
        while (m_process.waitForReadyRead(5000)) {
            m_output += m_process.readAllStandardOutput();
            if (m_output.contains("ready\n"))
                break;
        }
        m_ready = m_output.contains("ready\n");
        m_output.clear();
    }
    ~ForeignSquatter()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
        removeAll();
    }
    ForeignSquatter(const ForeignSquatter &) = delete;
    ForeignSquatter &operator=(const ForeignSquatter &) = delete;

    bool ready() const { return m_ready; }
    QString errors() { return QString::fromLocal8Bit(m_process.readAllStandardError()); }
    // One "connection" line per connection it got, each with what was sent.
    QByteArray seen()
    {
        m_process.waitForReadyRead(200);
        m_output += m_process.readAllStandardOutput();
        return m_output;
    }

private:
    // The folder, its link target and every fresh folder of this user.
    void removeAll()
    {
        const QString parent = QFileInfo(m_folder).absolutePath();
        const QString name = QFileInfo(m_folder).fileName();
        const QStringList entries =
            QDir(parent).entryList({name + QLatin1Char('*')}, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
        for (const QString &entry : entries) {
            const QString path = parent + QLatin1Char('/') + entry;
            if (QFileInfo(path).isSymLink())
                QFile::remove(path);
            else
                QDir(path).removeRecursively();
        }
    }

    static constexpr const char *Script =
        "import os, select, socket, sys\n"
        "kind, folder, names = sys.argv[1], sys.argv[2], sys.argv[3:]\n"
        "if kind == 'own':\n"
        "    os.mkdir(folder); os.chmod(folder, 0o777)\n"
        "elif kind == 'link':\n"
        "    os.mkdir(folder + '.real'); os.chmod(folder + '.real', 0o777)\n"
        "    os.symlink(folder + '.real', folder)\n"
        "listeners = []\n"
        "for name in names:\n"
        "    path = os.path.join(folder, name)\n"
        "    s = socket.socket(socket.AF_UNIX); s.bind(path); os.chmod(path, 0o777); s.listen(16)\n"
        "    listeners.append(s)\n"
        "print('ready', flush=True)\n"
        "while True:\n"
        "    for s in select.select(listeners, [], [])[0]:\n"
        "        c, _ = s.accept(); c.settimeout(0.5)\n"
        "        try: data = c.recv(4096)\n"
        "        except OSError: data = b''\n"
        "        print('connection', s.getsockname(), repr(data), flush=True)\n";

    QString m_folder;
    QProcess m_process;
    QByteArray m_output;
    bool m_ready = false;
};

} // namespace tavrine::test
