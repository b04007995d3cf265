// Package ipv6names wraps the engine's dispatcher so that a connection
// to a public IPv6 address, sniffed for routing only, goes to its sniffed
// name instead: the outbound then resolves that name under its own strategy
// (IPv4 alone when the connection is kept on IPv4).
package ipv6names

import (
	"context"
	"errors"

	"github.com/xtls/xray-core/app/dispatcher"
	"github.com/xtls/xray-core/common"
	"github.com/xtls/xray-core/common/net"
	"github.com/xtls/xray-core/common/serial"
	"github.com/xtls/xray-core/common/session"
	"github.com/xtls/xray-core/core"
	"github.com/xtls/xray-core/features/routing"
	"github.com/xtls/xray-core/transport"
	"google.golang.org/protobuf/proto"
)

type namesDispatcher struct {
	inner routing.Dispatcher
}

// Type is the wrapped dispatcher's, so the engine files the wrapper as its
// dispatcher.
func (d *namesDispatcher) Type() interface{} { return d.inner.Type() }
func (d *namesDispatcher) Start() error      { return d.inner.Start() }
func (d *namesDispatcher) Close() error      { return d.inner.Close() }

func (d *namesDispatcher) Dispatch(ctx context.Context, dest net.Destination) (*transport.Link, error) {
	return d.inner.Dispatch(namesContext(ctx, dest), dest)
}

func (d *namesDispatcher) DispatchLink(ctx context.Context, dest net.Destination, link *transport.Link) error {
	return d.inner.DispatchLink(namesContext(ctx, dest), dest, link)
}

// namesContext lets the sniffed name replace a public IPv6 destination; the
// incoming record is never changed, others share it.
func namesContext(ctx context.Context, dest net.Destination) context.Context {
	if dest.Network != net.Network_TCP && dest.Network != net.Network_UDP {
		return ctx
	}
	if dest.Address == nil || dest.Address.Family() != net.AddressFamilyIPv6 {
		return ctx
	}
	ip := dest.Address.IP()
	if !ip.IsGlobalUnicast() || ip.IsPrivate() {
		return ctx
	}
	content := session.ContentFromContext(ctx)
	if content == nil || !content.SniffingRequest.Enabled || !content.SniffingRequest.RouteOnly {
		return ctx
	}
	copied := *content
	copied.SniffingRequest.RouteOnly = false
	return session.ContextWithContent(ctx, &copied)
}

// Wrap puts the wrapper in place of every dispatcher of the configuration.
func Wrap(config *core.Config) {
	dispatcherType := serial.GetMessageType(&dispatcher.Config{})
	for i, app := range config.App {
		if app.Type == dispatcherType {
			config.App[i] = serial.ToTypedMessage(&Config{DispatcherConfig: app.Value})
		}
	}
}

func init() {
	common.Must(common.RegisterConfig((*Config)(nil), func(ctx context.Context, config interface{}) (interface{}, error) {
		inner := new(dispatcher.Config)
		if err := proto.Unmarshal(config.(*Config).DispatcherConfig, inner); err != nil {
			return nil, err
		}
		object, err := common.CreateObject(ctx, inner)
		if err != nil {
			return nil, err
		}
		d, ok := object.(routing.Dispatcher)
		if !ok {
			return nil, errors.New("ipv6names: the wrapped object is no dispatcher")
		}
		return &namesDispatcher{inner: d}, nil
	}))
}
