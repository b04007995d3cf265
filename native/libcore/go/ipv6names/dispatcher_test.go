package ipv6names

import (
	"context"
	"testing"

	"strings"

	"github.com/xtls/xray-core/app/dispatcher"
	"github.com/xtls/xray-core/common/net"
	"github.com/xtls/xray-core/common/serial"
	"github.com/xtls/xray-core/common/session"
	"github.com/xtls/xray-core/core"
	"github.com/xtls/xray-core/features/routing"
	jsonconf "github.com/xtls/xray-core/infra/conf/serial"
	_ "github.com/xtls/xray-core/main/distro/all"
)

func TestNamesContextFreesOnlyPublicIPv6DestinationsSniffedForRouting(t *testing.T) {
	routeOnly := &session.Content{SniffingRequest: session.SniffingRequest{Enabled: true, RouteOnly: true}}
	cases := []struct {
		name    string
		dest    net.Destination
		content *session.Content
		freed   bool
	}{
		{"public IPv6", net.TCPDestination(net.ParseAddress("2001:db8::1"), 443), routeOnly, true},
		{"public IPv6 over UDP", net.UDPDestination(net.ParseAddress("2606:4700::1"), 443), routeOnly, true},
		{"private IPv6", net.TCPDestination(net.ParseAddress("fd00::1"), 443), routeOnly, false},
		{"link-local IPv6", net.TCPDestination(net.ParseAddress("fe80::1"), 443), routeOnly, false},
		{"loopback IPv6", net.TCPDestination(net.ParseAddress("::1"), 443), routeOnly, false},
		{"IPv4", net.TCPDestination(net.ParseAddress("192.0.2.1"), 443), routeOnly, false},
		{"a name", net.TCPDestination(net.ParseAddress("example.com"), 443), routeOnly, false},
		{"no network", net.Destination{Address: net.ParseAddress("2001:db8::1"), Port: 443}, routeOnly, false},
		{"sniffing that overrides already", net.TCPDestination(net.ParseAddress("2001:db8::1"), 443),
			&session.Content{SniffingRequest: session.SniffingRequest{Enabled: true}}, false},
		{"no sniffing", net.TCPDestination(net.ParseAddress("2001:db8::1"), 443),
			&session.Content{SniffingRequest: session.SniffingRequest{RouteOnly: true}}, false},
		{"no content", net.TCPDestination(net.ParseAddress("2001:db8::1"), 443), nil, false},
	}
	for _, c := range cases {
		ctx := context.Background()
		if c.content != nil {
			ctx = session.ContextWithContent(ctx, c.content)
		}
		got := namesContext(ctx, c.dest)
		if !c.freed {
			if got != ctx {
				t.Errorf("%s: the context changed", c.name)
			}
			continue
		}
		content := session.ContentFromContext(got)
		if content == c.content || content.SniffingRequest.RouteOnly || !content.SniffingRequest.Enabled {
			t.Errorf("%s: route-only not cleared on a copy", c.name)
		}
		if !c.content.SniffingRequest.RouteOnly {
			t.Errorf("%s: the incoming record changed", c.name)
		}
	}
}

func TestWrapReplacesOnlyTheDispatcher(t *testing.T) {
	config, err := jsonconf.LoadJSONConfig(strings.NewReader(`{"outbounds":[{"protocol":"freedom"}]}`))
	if err != nil {
		t.Fatal(err)
	}
	before := append([]*serial.TypedMessage(nil), config.App...)
	Wrap(config)
	wrapped := 0
	for i, app := range config.App {
		if before[i].Type == serial.GetMessageType(&dispatcher.Config{}) {
			wrapped++
			if app.Type != serial.GetMessageType(&Config{}) {
				t.Fatalf("the dispatcher is %s", app.Type)
			}
		} else if app != before[i] {
			t.Fatalf("%s was replaced", before[i].Type)
		}
	}
	if wrapped != 1 {
		t.Fatalf("%d dispatchers wrapped", wrapped)
	}
	// The engine builds the wrapper from it, around its own dispatcher.
	instance, err := core.New(config)
	if err != nil {
		t.Fatal(err)
	}
	defer instance.Close()
	if _, ok := instance.GetFeature(routing.DispatcherType()).(*namesDispatcher); !ok {
		t.Fatal("the engine's dispatcher is not the wrapper")
	}
}
