package main

import (
	"fmt"
	"strings"
	"testing"

	"github.com/xtls/xray-core/core"
	"github.com/xtls/xray-core/infra/conf/serial"
)

const testMark = 0x2a7

func load(t *testing.T, text string) *core.Config {
	t.Helper()
	cfg, err := serial.LoadJSONConfig(strings.NewReader(text))
	if err != nil {
		t.Fatalf("load: %v\n%s", err, text)
	}
	return cfg
}

// What the product itself writes runs in the service.
func TestTheProductsOwnConfigurationsPass(t *testing.T) {
	cases := map[string]string{
		"local proxies, the API and a marked server": `{
			"api":{"tag":"api","services":["StatsService","RoutingService"]},
			"stats":{},
			"inbounds":[
				{"tag":"socks-in","protocol":"socks","listen":"127.0.0.1","port":10808,"settings":{"udp":true}},
				{"tag":"http-in","protocol":"http","listen":"127.0.0.1","port":10809},
				{"tag":"api-in","protocol":"socks","listen":"127.0.0.1","port":40001,"settings":{"auth":"password","accounts":[{"user":"a1","pass":"b2"}]}},
				{"tag":"dns-in","protocol":"dokodemo-door","listen":"127.0.0.1","port":10853,"settings":{"address":"1.1.1.1","port":53,"network":"udp"}}],
			"outbounds":[
				{"tag":"proxy","protocol":"vless","settings":{"vnext":[{"address":"192.0.2.1","port":443,"users":[{"id":"7c1a2b58-4f0e-4d1c-9d2b-3a6f1e0c5b7d","encryption":"none"}]}]},
				 "streamSettings":{"network":"tcp","security":"reality","realitySettings":{"serverName":"example.com","fingerprint":"chrome","publicKey":"Wz7a9N8KiHy8bSSiw4p1mIk6Lj3uTxkc6M0eXxxq5W4","shortId":"ab"},
				  "sockopt":{"mark":679}}},
				{"tag":"direct","protocol":"freedom","streamSettings":{"sockopt":{"mark":679}}},
				{"tag":"block","protocol":"blackhole"}],
			"routing":{"rules":[{"type":"field","inboundTag":["api-in"],"outboundTag":"api"}]}}`,
		"the LAN allowed": `{"inbounds":[
				{"protocol":"socks","listen":"0.0.0.0","port":10808},
				{"protocol":"http","listen":"::","port":10809},
				{"protocol":"socks","listen":"192.168.1.5","port":20000}]}`,
		"the API with the routing service, beside a user's inbound": fmt.Sprintf(apiShape, "", "", ""),
		"the engine's TUN": `{"inbounds":[{"tag":"tun-in","protocol":"tun","settings":{"name":"tavrine0","mtu":1500}}]}`,
		"statistics alone, forwarded": `{"api":{"tag":"api","services":["StatsService"]},"stats":{},
			"inbounds":[{"tag":"api-in","protocol":"dokodemo-door","listen":"127.0.0.1","port":40001,"settings":{"address":"127.0.0.1"}}],
			"routing":{"rules":[{"type":"field","inboundTag":["api-in"],"outboundTag":"api"}]}}`,
		"the delay pool's handler API": `{"api":{"tag":"pool-api","services":["HandlerService"]},
			"inbounds":[{"tag":"pool-api-in","protocol":"socks","listen":"127.0.0.1","port":40002,"settings":{"auth":"password","accounts":[{"user":"a","pass":"b"}]}}],
			"outbounds":[{"tag":"none","protocol":"blackhole"}],
			"routing":{"rules":[{"type":"field","inboundTag":["pool-api-in"],"outboundTag":"pool-api"}]}}`,
	}
	for what, text := range cases {
		if err := checkRestricted(load(t, text), allowance{mark: testMark}); err != nil {
			t.Errorf("%s: refused: %v", what, err)
		}
	}
}

// Under an outside TUN provider the core binds every outbound to the
// physical interface; that one alone passes.
func TestTheCoresBoundInterfaceAloneIsAllowed(t *testing.T) {
	const text = `{"outbounds":[{"tag":"proxy","protocol":"freedom","streamSettings":{"sockopt":{"interface":"eth7","mark":%d}}}]}`
	allow := allowance{mark: testMark, bound: "eth7"}
	if err := checkRestricted(load(t, fmt.Sprintf(text, testMark)), allow); err != nil {
		t.Errorf("the core's own binding refused: %v", err)
	}
	allow.bound = "eth8"
	if err := checkRestricted(load(t, fmt.Sprintf(text, testMark)), allow); err == nil {
		t.Error("an interface other than the core's passed")
	}
}

// The core's API behind its own account, beside a user's inbound; the
// blanks take an outbound, routing settings and a rule.
const apiShape = `{"api":{"tag":"tavrine-api","services":["StatsService","RoutingService"]},"stats":{},
	"inbounds":[{"tag":"api-in","protocol":"socks","listen":"127.0.0.1","port":40001,"settings":{"auth":"password","accounts":[{"user":"a","pass":"b"}]}},
		{"tag":"mine","protocol":"socks","listen":"127.0.0.1","port":40003}],
	"outbounds":[{"tag":"direct","protocol":"freedom"}%s],
	"routing":{%s"rules":[{"type":"field","inboundTag":["api-in"],"outboundTag":"tavrine-api"}%s]}}`

// Everything the engine reads beyond the product's own writing, in the
// spellings the engine accepts, is refused naming its member.
func TestWhatTheProductDoesNotBuildIsRefused(t *testing.T) {
	inbound := func(fields string) string {
		return `{"inbounds":[{"tag":"in","protocol":"socks",` + fields + `}]}`
	}
	cases := []struct {
		what, config, member string
	}{
		{"listen on a path", inbound(`"listen":"/tmp/s","port":0`), `inbounds["in"].listen`},
		{"listen on a path in brackets", inbound(`"listen":"[/tmp/s]","port":0`), `inbounds["in"].listen`},
		{"listen on a path after a blank", inbound(`"listen":" /tmp/s"`), `inbounds["in"].listen`},
		{"listen on a path after a tab", inbound(`"listen":"\t/tmp/s,0666"`), `inbounds["in"].listen`},
		{"listen on an abstract socket", inbound(`"listen":"@tavrine"`), `inbounds["in"].listen`},
		{"listen on a name", inbound(`"listen":"localhost","port":2000`), `inbounds["in"].listen`},
		{"listen on a public address", inbound(`"listen":"203.0.113.4","port":2000`), `inbounds["in"].listen`},
		{"a privileged port", inbound(`"listen":"0.0.0.0","port":81`), `inbounds["in"].port`},
		{"a privileged port range", inbound(`"listen":"0.0.0.0","port":"22-25,80,443"`), `inbounds["in"].port`},
		{"a VLESS inbound with a socket fallback",
			`{"inbounds":[{"tag":"in","protocol":"vless","listen":"127.0.0.1","port":2000,"settings":{"decryption":"none","clients":[],"fallbacks":[{"dest":"/run/root.sock"}]}}]}`,
			`inbounds["in"].protocol`},
		{"a Trojan inbound with a relative socket fallback",
			`{"inbounds":[{"tag":"in","protocol":"trojan","listen":"127.0.0.1","port":2000,"settings":{"clients":[],"fallbacks":[{"type":"unix","dest":"x.sock"}]}}]}`,
			`inbounds["in"].protocol`},
		{"a REALITY target on a socket",
			inbound(`"listen":"127.0.0.1","port":2000,"streamSettings":{"security":"reality","realitySettings":{"target":"/run/root.sock","serverNames":["a"],"privateKey":"aGSYystUbf59_9_6LKRxD27rmSW_-2_nyd9YG_Gwbks","shortIds":[""]}}`),
			`inbounds["in"].streamSettings.realitySettings.target`},
		{"a sockopt mark", `{"outbounds":[{"tag":"o","protocol":"freedom","streamSettings":{"sockopt":{"mark":255}}}]}`,
			`outbounds["o"].streamSettings.sockopt.mark`},
		{"an interface", `{"outbounds":[{"tag":"o","protocol":"freedom","streamSettings":{"sockopt":{"interface":"eth0"}}}]}`,
			`outbounds["o"].streamSettings.sockopt.interface`},
		{"a raw socket option",
			`{"outbounds":[{"tag":"o","protocol":"freedom","streamSettings":{"sockopt":{"customSockopt":[{"level":"0","opt":"19","value":"1","type":"int"}]}}}]}`,
			`outbounds["o"].streamSettings.sockopt.customSockopt`},
		{"transparent proxying", inbound(`"listen":"127.0.0.1","port":2000,"streamSettings":{"sockopt":{"tproxy":"tproxy"}}`),
			`inbounds["in"].streamSettings.sockopt.tproxy`},
		{"follow redirect",
			`{"inbounds":[{"tag":"in","protocol":"dokodemo-door","listen":"127.0.0.1","port":2000,"settings":{"network":"tcp","followRedirect":true}}]}`,
			`inbounds["in"].settings.followRedirect`},
		{"a webhook",
			`{"routing":{"rules":[{"type":"field","port":"1-65535","outboundTag":"o","webhook":{"url":"/run/root.sock:/x?q"}}]},"outbounds":[{"tag":"o","protocol":"freedom"}]}`,
			`routing.rules[0].webhook`},
		{"metrics", `{"metrics":{"tag":"m","listen":"0.0.0.0:81"}}`, `metrics`},
		{"an API listener", `{"api":{"tag":"api","listen":"127.0.0.1:8080","services":["StatsService"]}}`, `api.listen`},
		{"the logger service", `{"api":{"tag":"api","services":["LoggerService"]}}`, `api.services`},
		{"a user's own rule into the API", fmt.Sprintf(apiShape, "", "", `,{"type":"field","inboundTag":["mine"],"outboundTag":"tavrine-api"}`),
			`routing.rules[1].outboundTag`},
		{"the API behind an open inbound",
			`{"api":{"tag":"api","services":["RoutingService"]},"inbounds":[{"tag":"open","protocol":"socks","listen":"127.0.0.1","port":40001}],
			"routing":{"rules":[{"type":"field","inboundTag":["open"],"outboundTag":"api"}]}}`, `inbounds["open"]`},
		{"a balancer that may choose the API", fmt.Sprintf(apiShape, "", `"balancers":[{"tag":"b","selector":["tavrine"]}],`, ""),
			`routing.balancers[0].selector`},
		{"an outbound dialing through the API", fmt.Sprintf(apiShape, `,{"tag":"o","protocol":"freedom","streamSettings":{"sockopt":{"dialerProxy":"tavrine-api"}}}`, "", ""),
			`outbounds["o"].streamSettings.sockopt.dialerProxy`},
		{"a loopback into the API's inbound", fmt.Sprintf(apiShape, `,{"tag":"o","protocol":"loopback","settings":{"inboundTag":"api-in"}}`, "", ""),
			`outbounds["o"].settings.inboundTag`},
	}
	for _, c := range cases {
		cfg, err := serial.LoadJSONConfig(strings.NewReader(c.config))
		if err != nil {
			t.Errorf("%s: the engine refuses it already (%v); the case shows nothing", c.what, err)
			continue
		}
		err = checkRestricted(cfg, allowance{mark: testMark})
		if err == nil {
			t.Errorf("%s: passed", c.what)
			continue
		}
		if r, ok := err.(*refusal); !ok || r.member != c.member {
			t.Errorf("%s: %v, want the member %s", c.what, err, c.member)
		}
	}
}

// Outbounds given to the handler API one by one meet the same list.
func TestConvertedOutboundsAreHeldToo(t *testing.T) {
	cfg := load(t, `{"outbounds":[{"tag":"ok","protocol":"freedom","streamSettings":{"sockopt":{"mark":679}}},
		{"tag":"bad","protocol":"freedom","streamSettings":{"sockopt":{"interface":"lo"}}}]}`)
	if err := checkOutboundsRestricted(cfg.Outbound[:1], allowance{mark: testMark}); err != nil {
		t.Errorf("the core's own mark: %v", err)
	}
	if err := checkOutboundsRestricted(cfg.Outbound, allowance{mark: testMark}); err == nil {
		t.Error("an interface passed")
	}
	chained := load(t, `{"outbounds":[{"tag":"proxy","protocol":"freedom","streamSettings":{"sockopt":{"dialerProxy":"fragment"}}},
		{"tag":"fragment","protocol":"freedom"},
		{"tag":"out","protocol":"freedom","streamSettings":{"sockopt":{"dialerProxy":"pool-api"}}}]}`)
	if err := checkOutboundsRestricted(chained.Outbound[:2], allowance{}); err != nil {
		t.Errorf("a chain of its own: %v", err)
	}
	if err := checkOutboundsRestricted(chained.Outbound, allowance{}); err == nil {
		t.Error("dialing through the running engine's API passed")
	}
}
