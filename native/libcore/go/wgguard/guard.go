// Package wgguard stands in front of the engine's WireGuard outbound. When
// its tunnel can't be made after the device came up (the endpoint's name
// doesn't resolve), the engine's handler closes its socket binding twice
// and panics, which ends the whole engine and every connection in it. Here
// such a start fails as an error of that one connection, and the next
// connection gets a fresh handler that tries again: the failed one keeps
// the closed binding and would panic on every later start.
package wgguard

import (
	"context"
	goerrors "errors"
	"fmt"
	"sync"

	"github.com/xtls/xray-core/common"
	"github.com/xtls/xray-core/common/log"
	"github.com/xtls/xray-core/common/serial"
	"github.com/xtls/xray-core/core"
	"github.com/xtls/xray-core/proxy"
	"github.com/xtls/xray-core/proxy/wireguard"
	"github.com/xtls/xray-core/transport"
	"github.com/xtls/xray-core/transport/internet"
	"google.golang.org/protobuf/proto"
)

// errStartFailed is the cause of a connection whose WireGuard tunnel failed
// to start.
var errStartFailed = goerrors.New("the WireGuard tunnel failed to start (the reason is logged before: as a rule, the server's name did not resolve)")

type guard struct {
	ctx    context.Context
	device *wireguard.DeviceConfig

	mu    sync.Mutex
	inner proxy.Outbound
}

func newInner(ctx context.Context, device *wireguard.DeviceConfig) (proxy.Outbound, error) {
	object, err := common.CreateObject(ctx, device)
	if err != nil {
		return nil, err
	}
	inner, ok := object.(proxy.Outbound)
	if !ok {
		return nil, goerrors.New("wgguard: the WireGuard object is no outbound")
	}
	return inner, nil
}

func (g *guard) current() proxy.Outbound {
	g.mu.Lock()
	defer g.mu.Unlock()
	return g.inner
}

// replace puts a fresh handler in place of failed, unless another
// connection's failure already did.
func (g *guard) replace(failed proxy.Outbound) {
	fresh, err := newInner(g.ctx, g.device)
	if err != nil {
		log.Record(&log.GeneralMessage{Severity: log.Severity_Error, Content: "no fresh WireGuard handler: " + err.Error()})
		return
	}
	g.mu.Lock()
	defer g.mu.Unlock()
	if g.inner == failed {
		g.inner = fresh
		return
	}
	common.Close(fresh)
}

// Process implements proxy.Outbound.
func (g *guard) Process(ctx context.Context, link *transport.Link, dialer internet.Dialer) (err error) {
	inner := g.current()
	defer func() {
		if r := recover(); r != nil {
			g.replace(inner)
			err = fmt.Errorf("%w: %v", errStartFailed, r)
			log.Record(&log.GeneralMessage{Severity: log.Severity_Error, Content: err.Error()})
		}
	}()
	return inner.Process(ctx, link, dialer)
}

// Close implements common.Closable.
func (g *guard) Close() error {
	return common.Close(g.current())
}

// Wrap puts the guard in front of every WireGuard outbound.
func Wrap(outbounds []*core.OutboundHandlerConfig) {
	deviceType := serial.GetMessageType(&wireguard.DeviceConfig{})
	for _, out := range outbounds {
		if out.ProxySettings != nil && out.ProxySettings.Type == deviceType {
			out.ProxySettings = serial.ToTypedMessage(&Config{DeviceConfig: out.ProxySettings.Value})
		}
	}
}

func init() {
	common.Must(common.RegisterConfig((*Config)(nil), func(ctx context.Context, config interface{}) (interface{}, error) {
		device := new(wireguard.DeviceConfig)
		if err := proto.Unmarshal(config.(*Config).DeviceConfig, device); err != nil {
			return nil, err
		}
		inner, err := newInner(ctx, device)
		if err != nil {
			return nil, err
		}
		return &guard{ctx: ctx, device: device, inner: inner}, nil
	}))
}
