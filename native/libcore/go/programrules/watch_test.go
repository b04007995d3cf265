package programrules

import (
	"io"
	"os"
	"os/exec"
	"path/filepath"
	"testing"
)

// A copy of sleep under a name no other process has, started after the
// watch's first scan, is seen by the next connection, and the watch lists
// it by name, path or folder as the engine's rules do.
func TestAListedProgramStartedAfterTheLastScanCountsAtOnce(t *testing.T) {
	dir := t.TempDir()
	program := filepath.Join(dir, "late-app")
	copyFile(t, "/bin/sleep", program)
	for _, listed := range []string{"late-app", "late-app.exe", program, dir + "/"} {
		t.Run(listed, func(t *testing.T) {
			w := newWatch([]string{"qbittorrent", listed}, "/proc")
			if w.anyRunning() {
				t.Fatal("nothing listed runs yet")
			}
			sleeper := exec.Command(program, "30")
			if err := sleeper.Start(); err != nil {
				t.Fatal(err)
			}
			defer func() { _ = sleeper.Process.Kill(); _ = sleeper.Wait() }()
			if !w.anyRunning() {
				t.Fatal("the listed program runs")
			}
		})
	}
	for _, unlisted := range []string{"late-ap", program + "x", dir} {
		w := newWatch([]string{unlisted}, "/proc")
		sleeper := exec.Command(program, "30")
		if err := sleeper.Start(); err != nil {
			t.Fatal(err)
		}
		if w.anyRunning() {
			t.Errorf("%s does not list %s", unlisted, program)
		}
		_ = sleeper.Process.Kill()
		_ = sleeper.Wait()
	}
	if !newWatch([]string{"self/"}, "/proc").anyRunning() {
		t.Error("the engine itself always runs")
	}
}

func copyFile(t *testing.T, from, to string) {
	in, err := os.Open(from)
	if err != nil {
		t.Fatal(err)
	}
	defer in.Close()
	out, err := os.OpenFile(to, os.O_CREATE|os.O_WRONLY, 0o755)
	if err != nil {
		t.Fatal(err)
	}
	if _, err := io.Copy(out, in); err != nil {
		t.Fatal(err)
	}
	if err := out.Close(); err != nil {
		t.Fatal(err)
	}
}

// What a connection pays for the watch while no listed program runs (the
// torrent clients of the default settings), on a machine that starts
// processes as this one does.
func BenchmarkAConnectionsCheckWhileNoListedProgramRuns(b *testing.B) {
	w := newWatch([]string{"qbittorrent", "utorrent", "bittorrent", "utweb", "transmission-qt", "transmission-gtk",
		"transmission-daemon", "deluge", "deluged", "ktorrent", "tixati", "biglybt", "vuze", "frostwire", "aria2c",
		"fdm", "motrix", "picotorrent", "fragments"}, "/proc")
	w.anyRunning()
	b.ResetTimer()
	for i := 0; i < b.N; i++ {
		if w.anyRunning() {
			b.Fatal("a torrent client runs here")
		}
	}
}
