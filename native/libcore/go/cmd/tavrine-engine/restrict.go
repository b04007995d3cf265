// The system service's hold on what its engines run. The service starts
// engines as root for every allowed user, and the text of a configuration
// can say one thing in many spellings: the engine strips brackets and
// blanks from addresses, reads socket paths in fallbacks and REALITY
// targets and takes webhooks and metrics listeners. So after loading, the
// built configuration is held to what the product itself builds: inbounds of
// its own protocols on loopback or the LAN, on unprivileged TCP/UDP ports;
// no Unix sockets, webhooks, metrics or ways into the engine's API but the
// core's own; the core's own mark and no interfaces, raw socket options or
// transparent proxying.
package main

import (
	"fmt"
	"net"
	"strings"

	"github.com/xtls/xray-core/app/metrics"
	"github.com/xtls/xray-core/app/proxyman"
	"github.com/xtls/xray-core/app/router"
	"github.com/xtls/xray-core/common/serial"
	"github.com/xtls/xray-core/core"
	"github.com/xtls/xray-core/proxy/dokodemo"
	"github.com/xtls/xray-core/proxy/http"
	"github.com/xtls/xray-core/proxy/socks"
	"github.com/xtls/xray-core/proxy/trojan"
	"github.com/xtls/xray-core/proxy/tun"
	vlessin "github.com/xtls/xray-core/proxy/vless/inbound"
	"github.com/xtls/xray-core/transport/internet"
	"github.com/xtls/xray-core/transport/internet/reality"
	"google.golang.org/protobuf/proto"
	"google.golang.org/protobuf/reflect/protoreflect"
)

// The lowest port an inbound of the service may take: below it only root
// may listen, and no port the product writes lies there.
const firstUnprivilegedPort = 1024

// What the service lets its engines do beyond the allow-list.
type allowance struct {
	// The mark the core gives every outbound so its connections leave
	// beside the TUN; 0 when it marks none.
	mark uint32
	// The physical interface the core binds outbounds to under an outside
	// TUN provider; empty when it binds none.
	bound string
}

// A refusal names the member the way the configuration spells it.
type refusal struct {
	member string
	reason string
}

func (r *refusal) Error() string { return r.member + ": " + r.reason }

func refuse(member, format string, args ...any) *refusal {
	return &refusal{member: member, reason: fmt.Sprintf(format, args...)}
}

// checkRestricted holds a loaded configuration to the allow-list.
func checkRestricted(cfg *core.Config, allow allowance) error {
	for i, in := range cfg.Inbound {
		if err := checkInbound(handlerName("inbounds", i, in.Tag), in, allow); err != nil {
			return err
		}
	}
	for i, out := range cfg.Outbound {
		if err := checkOutbound(handlerName("outbounds", i, out.Tag), out, allow); err != nil {
			return err
		}
	}
	for _, app := range cfg.App {
		if err := checkApp(app); err != nil {
			return err
		}
	}
	return checkApiReach(cfg)
}

// checkOutboundsRestricted holds outbounds alone, as the handler API adds
// them to a running engine, to the same list; they may dial through one
// another but through nothing else of that engine (its API among them).
func checkOutboundsRestricted(outbounds []*core.OutboundHandlerConfig, allow allowance) error {
	tags := map[string]bool{}
	for _, out := range outbounds {
		tags[out.Tag] = true
	}
	for i, out := range outbounds {
		name := handlerName("outbounds", i, out.Tag)
		if err := checkOutbound(name, out, allow); err != nil {
			return err
		}
		if sender, ok := instance(out.SenderSettings).(*proxyman.SenderConfig); ok {
			if tag := sender.ProxySettings.GetTag(); tag != "" && !tags[tag] {
				return refuse(name+".proxySettings.tag", "%q: only an outbound given with it", tag)
			}
			if tag := sender.StreamSettings.GetSocketSettings().GetDialerProxy(); tag != "" && !tags[tag] {
				return refuse(name+".streamSettings.sockopt.dialerProxy", "%q: only an outbound given with it", tag)
			}
		}
	}
	return nil
}

func handlerName(list string, i int, tag string) string {
	if tag != "" {
		return fmt.Sprintf("%s[%q]", list, tag)
	}
	return fmt.Sprintf("%s[%d]", list, i)
}

func instance(m *serial.TypedMessage) proto.Message {
	if m == nil {
		return nil
	}
	got, err := m.GetInstance()
	if err != nil {
		return nil
	}
	return got
}

func checkInbound(name string, in *core.InboundHandlerConfig, allow allowance) error {
	settings := instance(in.ProxySettings)
	isTun := false
	switch settings.(type) {
	case *socks.ServerConfig, *http.ServerConfig, *dokodemo.Config:
	case *tun.Config:
		isTun = true
	default:
		return refuse(name+".protocol", "only socks, http, dokodemo-door and tun inbounds run in the service")
	}
	receiver, _ := instance(in.ReceiverSettings).(*proxyman.ReceiverConfig)
	if receiver == nil {
		return refuse(name, "the inbound has no receiver settings")
	}
	if receiver.ReceiveOriginalDestination {
		return refuse(name+".settings.followRedirect", "transparent proxying is not allowed")
	}
	if !isTun {
		if err := checkListen(name+".listen", receiver); err != nil {
			return err
		}
		if err := checkPorts(name+".port", receiver); err != nil {
			return err
		}
	}
	if err := checkStream(name+".streamSettings", receiver.StreamSettings, allowance{}); err != nil {
		return err
	}
	return walkDeep(name+".settings", settings)
}

// checkListen takes IP addresses only, on loopback or the machine's own
// networks: a name there is a Unix socket path, whatever it looks like.
func checkListen(member string, receiver *proxyman.ReceiverConfig) error {
	if receiver.Listen == nil {
		return nil
	}
	if domain := receiver.Listen.GetDomain(); domain != "" {
		return refuse(member, "%q: only IP addresses, no local sockets or names", domain)
	}
	ip := net.IP(receiver.Listen.GetIp())
	if ip.IsLoopback() || ip.IsUnspecified() || ip.IsPrivate() || ip.IsLinkLocalUnicast() {
		return nil
	}
	return refuse(member, "%s: only loopback or local network addresses", ip)
}

func checkPorts(member string, receiver *proxyman.ReceiverConfig) error {
	ranges := receiver.PortList.GetRange()
	if len(ranges) == 0 {
		return refuse(member, "a port is needed (no local sockets)")
	}
	for _, r := range ranges {
		if r.From < firstUnprivilegedPort {
			if r.From == r.To {
				return refuse(member, "%d: ports below %d are not allowed", r.From, firstUnprivilegedPort)
			}
			return refuse(member, "%d-%d: ports below %d are not allowed", r.From, r.To, firstUnprivilegedPort)
		}
	}
	return nil
}

func checkOutbound(name string, out *core.OutboundHandlerConfig, allow allowance) error {
	if sender, ok := instance(out.SenderSettings).(*proxyman.SenderConfig); ok {
		if err := checkStream(name+".streamSettings", sender.StreamSettings, allow); err != nil {
			return err
		}
	}
	return walkDeep(name+".settings", instance(out.ProxySettings))
}

func checkStream(member string, stream *internet.StreamConfig, allow allowance) error {
	if stream == nil {
		return nil
	}
	if err := checkSockopt(member+".sockopt", stream.SocketSettings, allow); err != nil {
		return err
	}
	for _, security := range stream.SecuritySettings {
		if r, ok := instance(security).(*reality.Config); ok {
			if err := checkReality(member+".realitySettings", r); err != nil {
				return err
			}
		}
	}
	for _, transport := range stream.TransportSettings {
		if err := walkDeep(member, instance(transport.Settings)); err != nil {
			return err
		}
	}
	return nil
}

func checkSockopt(member string, s *internet.SocketConfig, allow allowance) error {
	switch {
	case s == nil:
		return nil
	case s.Mark != 0 && uint32(s.Mark) != allow.mark:
		return refuse(member+".mark", "%d: only the core sets marks", s.Mark)
	case s.Interface != "" && s.Interface != allow.bound:
		return refuse(member+".interface", "%q: binding to an interface is not allowed", s.Interface)
	case len(s.CustomSockopt) > 0:
		return refuse(member+".customSockopt", "raw socket options are not allowed")
	case s.Tproxy != internet.SocketConfig_Off || s.ReceiveOriginalDestAddress:
		return refuse(member+".tproxy", "transparent proxying is not allowed")
	case len(s.BindAddress) > 0 || s.BindPort != 0:
		return refuse(member, "binding to a chosen address or port is not allowed")
	}
	return nil
}

// isUnixTarget tells a fallback's or REALITY target's socket path: the
// engine dials "unix" for its type, and for a path or abstract name.
func isUnixTarget(kind, dest string) bool {
	dest = strings.TrimSpace(dest)
	return strings.EqualFold(kind, "unix") || strings.HasPrefix(dest, "/") || strings.HasPrefix(dest, "@")
}

func checkReality(member string, r *reality.Config) error {
	if isUnixTarget(r.Type, r.Dest) {
		return refuse(member+".target", "%q: local sockets are not allowed", r.Dest)
	}
	return nil
}

// walkDeep looks through a protocol's own settings, at any depth, for the
// members that reach local sockets or set socket options.
func walkDeep(member string, m proto.Message) error {
	if m == nil {
		return nil
	}
	switch v := m.(type) {
	case *vlessin.Fallback:
		if isUnixTarget(v.Type, v.Dest) {
			return refuse(member+".dest", "%q: local sockets are not allowed", v.Dest)
		}
	case *trojan.Fallback:
		if isUnixTarget(v.Type, v.Dest) {
			return refuse(member+".dest", "%q: local sockets are not allowed", v.Dest)
		}
	case *reality.Config:
		return checkReality(member, v)
	case *internet.SocketConfig:
		return checkSockopt(member, v, allowance{})
	case *serial.TypedMessage:
		return walkDeep(member, instance(v))
	}
	var err error
	m.ProtoReflect().Range(func(field protoreflect.FieldDescriptor, value protoreflect.Value) bool {
		if field.Kind() != protoreflect.MessageKind && field.Kind() != protoreflect.GroupKind {
			return true
		}
		name := member + "." + field.JSONName()
		switch {
		case field.IsList():
			list := value.List()
			for i := 0; i < list.Len() && err == nil; i++ {
				err = walkDeep(fmt.Sprintf("%s[%d]", name, i), list.Get(i).Message().Interface())
			}
		case field.IsMap():
			value.Map().Range(func(_ protoreflect.MapKey, v protoreflect.Value) bool {
				if field.MapValue().Kind() == protoreflect.MessageKind {
					err = walkDeep(name, v.Message().Interface())
				}
				return err == nil
			})
		default:
			err = walkDeep(name, value.Message().Interface())
		}
		return err == nil
	})
	return err
}

func checkApp(app *serial.TypedMessage) error {
	switch v := instance(app).(type) {
	case *router.Config:
		for i, rule := range v.Rule {
			if rule.Webhook != nil {
				return refuse(fmt.Sprintf("routing.rules[%d].webhook", i), "webhooks are not allowed")
			}
		}
	case *metrics.Config:
		return refuse("metrics", "the engine's metrics are not allowed")
	}
	return nil
}
