package main

import (
	"errors"
	"fmt"
	"io"
	"net"
	"os"
	"syscall"
)

// How a failed run ends: the human line first (free to change, the user
// reads it), then, with -failure-line (the core always asks), one line in a
// fixed form that the core branches on. A line rather than exit codes,
// because it carries the port a clash was on; the exit code stays one for
// every failure. Without the flag a person running the program, or a tool
// that shows all it says, reads only the human line.
//
//	tavrine-engine: failed stage=<load|restrict|create|start> kind=<port-in-use|refused|invalid|other> [port=N]
const failedPrefix = "tavrine-engine: failed "

// The stages of a run, in order.
const (
	stageLoad     = "load"
	stageRestrict = "restrict"
	stageCreate   = "create"
	stageStart    = "start"
)

// What went wrong, as far as the core needs to know.
const (
	kindPortInUse = "port-in-use"
	kindRefused   = "refused"
	kindInvalid   = "invalid"
	kindOther     = "other"
)

// The exit code of every failure.
const failedCode = 23

// failureLine is the machine line for err at stage; kind is what the stage
// usually fails of, unless the error says a port was taken.
func failureLine(stage, kind string, err error) string {
	line := failedPrefix + "stage=" + stage
	if errors.Is(err, syscall.EADDRINUSE) {
		line += " kind=" + kindPortInUse
		var op *net.OpError
		if errors.As(err, &op) {
			if port := portOf(op.Addr); port > 0 {
				line += fmt.Sprintf(" port=%d", port)
			}
		}
		return line
	}
	return line + " kind=" + kind
}

func portOf(addr net.Addr) int {
	switch a := addr.(type) {
	case *net.TCPAddr:
		return a.Port
	case *net.UDPAddr:
		return a.Port
	}
	return 0
}

// failureReport is where a failure is told, and whether with the machine
// line.
type failureReport struct {
	out     io.Writer
	machine bool
}

// fail writes the human line and the machine line after it, in one write
// so that no log line of the engine's own threads comes between them.
func (r failureReport) fail(human, stage, kind string, err error) {
	text := human + "\n"
	if r.machine {
		text += failureLine(stage, kind, err) + "\n"
	}
	fmt.Fprint(r.out, text)
}

// exit ends the program on a failure.
func (r failureReport) exit(human, stage, kind string, err error) {
	r.fail(human, stage, kind, err)
	os.Exit(failedCode)
}
