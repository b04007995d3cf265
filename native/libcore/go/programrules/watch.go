package programrules

import (
	"os"
	"path/filepath"
	"strconv"
	"strings"
	"sync"
	"time"
)

const (
	// Ended processes count as running this long at most.
	rescanEvery = 2 * time.Second
	// A fork's child runs its parent's program until it execs its own.
	youngFor   = 100 * time.Millisecond
	youngEvery = 50 * time.Millisecond
	// More new processes than this since the last connection: one scan is
	// cheaper.
	mostNew = 256
)

type youngProcess struct {
	pid  int
	seen time.Time
}

// watch tells whether a listed program runs, as the engine's rules match
// programs: by the name of the program's file (".exe" left off), its whole
// path, or a folder ending in "/" that holds it. Its cost stays small on a
// machine that starts processes all the time: the processes made since the
// last connection (the pid namespace's last pid moved) are looked at one by
// one before the connection is routed; a process that was that new is
// looked at again, at most every 50 ms, for a tenth of a second, since a
// fork's child execs its program just after; and every 2 s a scan of every
// process drops what ended. With nothing new a connection costs one read
// of a small kernel file.
type watch struct {
	names, paths, folders []string
	always                bool // the engine itself is listed
	proc                  string

	mu          sync.Mutex
	lastPidFile *os.File
	lastPid     int
	scanned     time.Time
	running     map[int]bool // the listed programs' processes
	young       []youngProcess
	youngLooked time.Time
}

func newWatch(programs []string, proc string) *watch {
	w := &watch{proc: proc}
	for _, p := range programs {
		p = filepath.ToSlash(p)
		switch {
		case p == "self/" || p == "xray/":
			w.always = true
		case strings.HasSuffix(p, "/"):
			w.folders = append(w.folders, p)
		case strings.Contains(p, "/"):
			w.paths = append(w.paths, p)
		case p != "":
			w.names = append(w.names, strings.TrimSuffix(p, ".exe"))
		}
	}
	if f, err := os.Open("/proc/sys/kernel/ns_last_pid"); err == nil {
		w.lastPidFile = f
	}
	return w
}

func (w *watch) lists(program string) bool {
	if program == "" {
		return false
	}
	name := filepath.Base(program)
	for _, n := range w.names {
		if n == name {
			return true
		}
	}
	for _, p := range w.paths {
		if p == program {
			return true
		}
	}
	for _, f := range w.folders {
		if strings.HasPrefix(program, f) {
			return true
		}
	}
	return false
}

func (w *watch) exeOf(pid string) string {
	program, _ := os.Readlink(w.proc + "/" + pid + "/exe")
	return program
}

func (w *watch) readLast() int {
	if w.lastPidFile == nil {
		return -1
	}
	var text [32]byte
	n, _ := w.lastPidFile.ReadAt(text[:], 0)
	pid, err := strconv.Atoi(strings.TrimSpace(string(text[:n])))
	if err != nil {
		return -1
	}
	return pid
}

func (w *watch) scan(now time.Time) {
	w.lastPid = w.readLast()
	entries, _ := os.ReadDir(w.proc)
	w.running = map[int]bool{}
	for _, e := range entries {
		if pid, err := strconv.Atoi(e.Name()); err == nil && w.lists(w.exeOf(e.Name())) {
			w.running[pid] = true
		}
	}
	w.scanned = now
	w.young = w.young[:0]
}

// look decides one process by what it runs now (a pid handed out again is
// another process).
func (w *watch) look(pid int) {
	if w.lists(w.exeOf(strconv.Itoa(pid))) {
		w.running[pid] = true
	} else {
		delete(w.running, pid)
	}
}

// anyRunning tells whether a connection routed now may come from a listed
// program.
func (w *watch) anyRunning() bool {
	if w.always {
		return true
	}
	now := time.Now()
	w.mu.Lock()
	defer w.mu.Unlock()
	if w.running == nil || now.Sub(w.scanned) >= rescanEvery {
		w.scan(now)
	}
	// Pids are handed out in rising order and wrap at the system's limit.
	if last := w.readLast(); last >= 0 && last != w.lastPid {
		if last < w.lastPid || last-w.lastPid > mostNew {
			w.scan(now)
		} else {
			for pid := w.lastPid + 1; pid <= last; pid++ {
				w.look(pid)
				w.young = append(w.young, youngProcess{pid, now})
			}
			w.lastPid = last
		}
	}
	if len(w.young) > 0 && now.Sub(w.youngLooked) >= youngEvery {
		kept := w.young[:0]
		for _, y := range w.young {
			if now.Sub(y.seen) <= youngFor {
				kept = append(kept, y)
				w.look(y.pid)
			}
		}
		w.young = kept
		w.youngLooked = now
	}
	return len(w.running) > 0
}
