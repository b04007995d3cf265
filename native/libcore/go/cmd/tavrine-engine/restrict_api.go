package main

// Who may reach the engine's API in the service. The core puts the API
// behind an inbound of its own, named by the first routing rule (a SOCKS
// inbound with a random account, or for statistics alone a forward to it),
// and no way of the configuration's may lead anywhere else into it: the
// handler and routing services would add inbounds and rules past every
// check made at loading.

import (
	"fmt"
	"net"
	"strings"

	"github.com/xtls/xray-core/app/commander"
	"github.com/xtls/xray-core/app/proxyman"
	handlercmd "github.com/xtls/xray-core/app/proxyman/command"
	"github.com/xtls/xray-core/app/router"
	routercmd "github.com/xtls/xray-core/app/router/command"
	statscmd "github.com/xtls/xray-core/app/stats/command"
	"github.com/xtls/xray-core/core"
	"github.com/xtls/xray-core/proxy/dokodemo"
	"github.com/xtls/xray-core/proxy/loopback"
	"github.com/xtls/xray-core/proxy/socks"
)

func checkApiReach(cfg *core.Config) error {
	var api *commander.Config
	var routing *router.Config
	for _, app := range cfg.App {
		switch v := instance(app).(type) {
		case *commander.Config:
			api = v
		case *router.Config:
			routing = v
		}
	}
	if api == nil {
		return nil
	}
	if api.Listen != "" {
		return refuse("api.listen", "%q: the engine's API listens only behind the core", api.Listen)
	}
	statsOnly := true
	for _, service := range api.Service {
		switch instance(service).(type) {
		case *statscmd.Config:
		case *routercmd.Config, *handlercmd.Config:
			statsOnly = false
		default:
			return refuse("api.services", "%s: only the statistics, routing and handler services", service.Type)
		}
	}
	if routing != nil {
		for i, rule := range routing.Rule {
			if rule.GetTag() != api.Tag {
				continue
			}
			if i != 0 || len(rule.InboundTag) != 1 {
				return refuse(fmt.Sprintf("routing.rules[%d].outboundTag", i), "only the core's own rule reaches the engine's API")
			}
			if err := checkApiInbound(cfg, rule.InboundTag[0], statsOnly); err != nil {
				return err
			}
		}
		for i, balancer := range routing.BalancingRule {
			for _, selector := range balancer.OutboundSelector {
				if strings.HasPrefix(api.Tag, selector) {
					return refuse(fmt.Sprintf("routing.balancers[%d].selector", i), "%q: the engine's API is no balancer's choice", selector)
				}
			}
		}
	}
	return checkNoWayIntoApi(cfg, api.Tag, routing)
}

// The inbound the first rule names: on loopback, behind an account unless
// it reaches only the statistics.
func checkApiInbound(cfg *core.Config, tag string, statsOnly bool) error {
	for i, in := range cfg.Inbound {
		if in.Tag != tag {
			continue
		}
		name := handlerName("inbounds", i, in.Tag)
		receiver, _ := instance(in.ReceiverSettings).(*proxyman.ReceiverConfig)
		if receiver == nil || receiver.Listen == nil || !net.IP(receiver.Listen.GetIp()).IsLoopback() {
			return refuse(name+".listen", "the engine's API is reached only from loopback")
		}
		switch v := instance(in.ProxySettings).(type) {
		case *socks.ServerConfig:
			if v.AuthType == socks.AuthType_PASSWORD && len(v.Accounts) > 0 {
				return nil
			}
		case *dokodemo.Config:
			if statsOnly {
				return nil
			}
		}
		return refuse(name, "the engine's API is reached only behind the core's account")
	}
	return nil
}

// Outbounds that would dial through the API's handler, and loopbacks into
// the inbound before it.
func checkNoWayIntoApi(cfg *core.Config, apiTag string, routing *router.Config) error {
	apiInbound := ""
	if routing != nil && len(routing.Rule) > 0 && routing.Rule[0].GetTag() == apiTag && len(routing.Rule[0].InboundTag) == 1 {
		apiInbound = routing.Rule[0].InboundTag[0]
	}
	for i, out := range cfg.Outbound {
		name := handlerName("outbounds", i, out.Tag)
		if l, ok := instance(out.ProxySettings).(*loopback.Config); ok && apiInbound != "" && l.InboundTag == apiInbound {
			return refuse(name+".settings.inboundTag", "%q: the engine's API is reached only from loopback", l.InboundTag)
		}
		sender, _ := instance(out.SenderSettings).(*proxyman.SenderConfig)
		if sender == nil {
			continue
		}
		if sender.ProxySettings.GetTag() == apiTag {
			return refuse(name+".proxySettings.tag", "%q: no outbound dials through the engine's API", apiTag)
		}
		if sockopt := sender.StreamSettings.GetSocketSettings(); sockopt != nil && sockopt.DialerProxy == apiTag {
			return refuse(name+".streamSettings.sockopt.dialerProxy", "%q: no outbound dials through the engine's API", apiTag)
		}
	}
	return nil
}
