// One instance per data folder: an advisory lock (flock) on instance.lock in
// the folder, held for this object's life. The kernel drops it when the
// process ends, however it ends, so a crash leaves nothing stale behind. The
// holder writes its process id into the file, for the message of the one
// that finds the folder taken.
#pragma once

#include <QString>

namespace tavrine {

class DataFolderLock {
public:
    enum class State {
        Held,
        // Another process holds it: the folder is not ours to touch.
        Taken,
        // No lock could be made here (a file system without locks, a link
        // planted at the lock file's place).
        Unavailable,
    };

    // Tries once.
    explicit DataFolderLock(const QString &folder);
    ~DataFolderLock();
    DataFolderLock(const DataFolderLock &) = delete;
    DataFolderLock &operator=(const DataFolderLock &) = delete;

    State state() const { return m_state; }
    bool held() const { return m_state == State::Held; }
    // Tries again every 50 ms for up to `ms` while another process holds
    // it (one on its way out); true once held.
    bool waitFor(int ms);
    // The process id the holder wrote, or -1.
    qint64 holder() const;
    // Why it is unavailable, for the log.
    QString problem() const { return m_problem; }

    static QString pathIn(const QString &folder);

private:
    void tryTake();

    QString m_path;
    int m_fd = -1;
    State m_state = State::Unavailable;
    QString m_problem;
};

} // namespace tavrine
