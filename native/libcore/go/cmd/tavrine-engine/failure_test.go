package main

import (
	"fmt"
	"net"
	"strings"
	"testing"

	"github.com/xtls/xray-core/core"
)

// The machine line tells a clash by the error itself, with the port, at
// whatever stage it comes; a text that only says so is not one.
func TestTheFailureLineTellsAClashByTheErrorNotItsText(t *testing.T) {
	held, err := net.Listen("tcp", "127.0.0.1:0")
	if err != nil {
		t.Fatal(err)
	}
	defer held.Close()
	port := held.Addr().(*net.TCPAddr).Port

	cfg := load(t, fmt.Sprintf(`{"inbounds":[{"tag":"in","protocol":"socks","listen":"127.0.0.1","port":%d}],
		"outbounds":[{"tag":"direct","protocol":"freedom"}]}`, port))
	instance, err := core.New(cfg)
	if err != nil {
		t.Fatal(err)
	}
	defer instance.Close()
	startErr := instance.Start()
	if startErr == nil {
		t.Fatal("the engine started on a port another socket holds")
	}
	if !strings.Contains(startErr.Error(), "address already in use") {
		t.Fatalf("unexpected error %v", startErr)
	}

	lookalike := fmt.Errorf("outbound \"127.0.0.1:%d: address already in use\" not found", port)
	cases := []struct {
		name  string
		stage string
		kind  string
		err   error
		want  string
	}{
		{"a held port", stageStart, kindOther, startErr,
			fmt.Sprintf("tavrine-engine: failed stage=start kind=port-in-use port=%d", port)},
		{"a value that reads like one", stageCreate, kindInvalid, lookalike,
			"tavrine-engine: failed stage=create kind=invalid"},
		{"a refusal", stageRestrict, kindRefused, fmt.Errorf("metrics: no"),
			"tavrine-engine: failed stage=restrict kind=refused"},
	}
	for _, c := range cases {
		if got := failureLine(c.stage, c.kind, c.err); got != c.want {
			t.Errorf("%s: got %q, want %q", c.name, got, c.want)
		}
	}
}

// A UDP inbound's clash (the DNS responder's inbounds are UDP) names its
// port the same way.
func TestTheFailureLineNamesAHeldUDPPort(t *testing.T) {
	held, err := net.ListenPacket("udp", "127.0.0.1:0")
	if err != nil {
		t.Fatal(err)
	}
	defer held.Close()
	port := held.LocalAddr().(*net.UDPAddr).Port
	cfg := load(t, fmt.Sprintf(`{"inbounds":[{"tag":"in","protocol":"dokodemo-door","listen":"127.0.0.1","port":%d,
		"settings":{"address":"1.1.1.1","port":53,"network":"udp"}}],
		"outbounds":[{"tag":"direct","protocol":"freedom"}]}`, port))
	instance, err := core.New(cfg)
	if err != nil {
		t.Fatal(err)
	}
	defer instance.Close()
	startErr := instance.Start()
	if startErr == nil {
		t.Fatal("the engine started on a UDP port another socket holds")
	}
	want := fmt.Sprintf("tavrine-engine: failed stage=start kind=port-in-use port=%d", port)
	if got := failureLine(stageStart, kindOther, startErr); got != want {
		t.Fatalf("got %q, want %q (%v)", got, want, startErr)
	}
}

// The human line stays first and whole; the machine line, when asked for,
// is the last.
func TestAFailureEndsWithTheMachineLineWhenAsked(t *testing.T) {
	human := refusedPrefix + "metrics: the engine's metrics are not allowed"
	for _, machine := range []bool{true, false} {
		var out strings.Builder
		failureReport{out: &out, machine: machine}.fail(human, stageRestrict, kindRefused, fmt.Errorf("x"))
		want := human + "\n"
		if machine {
			want += "tavrine-engine: failed stage=restrict kind=refused\n"
		}
		if out.String() != want {
			t.Errorf("machine %v: got %q", machine, out.String())
		}
	}
}
