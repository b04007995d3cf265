// A ledger of what a tunnel changes in the system beyond its own interface
// (policy rules, loosened reverse-path filters, an outside provider's
// process), written down in a file for as long as it stays changed, so that
// the next run puts it back after a core that was killed couldn't. Each
// entry is a kind and one line of text for that kind's undo; the ledger
// understands no kind itself: whoever makes a change names its kind, and
// the next run says how each kind is undone. One record per network
// namespace, since each has its own rules and filters; the process that
// writes it holds a lock on it, so a record whose lock is free was left by
// a run that is gone. Its owner (the core's service) passes it to whatever
// changes the system.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tavrine::tun {

class SystemChanges {
public:
    // Writes nothing until adopt() chose a folder.
    SystemChanges() = default;
    // What it still holds stands, so the record stays for the next run.
    ~SystemChanges();
    SystemChanges(const SystemChanges &) = delete;
    SystemChanges &operator=(const SystemChanges &) = delete;

    // Undoes one entry that a run that is gone left; one line per thing
    // done, for the log.
    using Undo = std::function<std::vector<std::string>(const std::string &text)>;
    struct Kind {
        std::string name; // one word
        Undo undo;
    };

    // Keeps records in folder from now on and undoes what a run that is
    // gone left in this network namespace, kind by kind in the order given.
    // An entry of a kind not given stays in the record for a run that knows
    // it. One line per thing done or left alone, for the log.
    std::vector<std::string> adopt(const std::string &folder, const std::vector<Kind> &kinds);

    // Written down before the change is made and forgotten after it was
    // undone: a record of something not (or no longer) done is harmless.
    // The id tells entries of one kind apart; a text with a line break is
    // held but not written.
    void record(const std::string &kind, const std::string &id, const std::string &text);
    void forget(const std::string &kind, const std::string &id);

    // The record's file for a folder, in this network namespace.
    static std::string recordPath(const std::string &folder);

private:
    // Caller holds m_mutex.
    void save();

    std::mutex m_mutex;
    std::string m_folder;
    int m_fd = -1; // the record, locked while it holds anything
    std::map<std::pair<std::string, std::string>, std::string> m_entries; // (kind, id) -> text
};

} // namespace tavrine::tun
