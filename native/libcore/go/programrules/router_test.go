package programrules

import (
	"context"
	"strings"
	"testing"

	"github.com/xtls/xray-core/app/router"
	"github.com/xtls/xray-core/common/net"
	"github.com/xtls/xray-core/common/serial"
	"github.com/xtls/xray-core/common/session"
	"github.com/xtls/xray-core/core"
	"github.com/xtls/xray-core/features/routing"
	routingsession "github.com/xtls/xray-core/features/routing/session"
	confserial "github.com/xtls/xray-core/infra/conf/serial"
	_ "github.com/xtls/xray-core/main/distro/all"
)

const withProgramRule = `{
  "outbounds": [{"tag": "other", "protocol": "freedom"}, {"tag": "direct", "protocol": "freedom"},
                {"tag": "block", "protocol": "blackhole"}],
  "routing": {"rules": [{"process": ["no-such-program"], "outboundTag": "block"},
                        {"domain": ["example.com"], "outboundTag": "direct"}]}
}`

func load(t *testing.T, text string) *core.Config {
	config, err := confserial.LoadJSONConfig(strings.NewReader(text))
	if err != nil {
		t.Fatal(err)
	}
	return config
}

func routerType(config *core.Config) string {
	for _, app := range config.App {
		if app.Type == serial.GetMessageType(&router.Config{}) || app.Type == serial.GetMessageType(&Config{}) {
			return app.Type
		}
	}
	return ""
}

// The wrapped router is built from the same rules twice (building one
// empties the domain lists it reads) and, with no listed program running,
// routes by the other rules.
func TestAWrappedRouterRoutesByTheOtherRulesWhileNoListedProgramRuns(t *testing.T) {
	config := load(t, withProgramRule)
	if err := Wrap(config); err != nil {
		t.Fatal(err)
	}
	if routerType(config) != serial.GetMessageType(&Config{}) {
		t.Fatal("a router with a rule by program is wrapped")
	}
	instance, err := core.New(config)
	if err != nil {
		t.Fatal(err)
	}
	defer instance.Close()
	r := instance.GetFeature(routing.RouterType()).(routing.Router)
	for host, want := range map[string]string{"example.com": "direct", "example.org": ""} {
		ctx := session.ContextWithOutbounds(context.Background(), []*session.Outbound{{
			Target: net.TCPDestination(net.DomainAddress(host), 443)}})
		route, err := r.PickRoute(routingsession.AsRoutingContext(ctx))
		got := ""
		if err == nil {
			got = route.GetOutboundTag()
		}
		if got != want {
			t.Errorf("%s went to %q, not %q", host, got, want)
		}
	}

	plain := load(t, strings.Replace(withProgramRule, `"process": ["no-such-program"]`, `"port": "1"`, 1))
	if err := Wrap(plain); err != nil {
		t.Fatal(err)
	}
	if routerType(plain) != serial.GetMessageType(&router.Config{}) {
		t.Error("a router without rules by program stays the engine's own")
	}
}
