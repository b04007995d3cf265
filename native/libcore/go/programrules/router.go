// Package programrules wraps the engine's router so that its rules by
// program cost nothing while none of their programs runs. Matching such a
// rule means finding the process behind the connection, tens of
// milliseconds each; a connection of a program that isn't running can't
// match one, so until a listed program runs, a second router built from the
// same configuration without those rules decides.
package programrules

import (
	"context"
	"errors"
	"sync/atomic"

	"github.com/xtls/xray-core/app/router"
	"github.com/xtls/xray-core/common"
	"github.com/xtls/xray-core/common/serial"
	"github.com/xtls/xray-core/core"
	"github.com/xtls/xray-core/features/routing"
	"google.golang.org/protobuf/proto"
)

type programRouter struct {
	full  routing.Router // every rule
	lean  routing.Router // the rules by program left out
	watch *watch
	// The inbounds whose connections a rule by program can meet; every
	// inbound when one such rule names none.
	inbounds   map[string]bool
	anyInbound bool
	// Set once rules came through the API: they are the full router's.
	fullOnly atomic.Bool
}

// Type is the wrapped router's, so the engine files the wrapper as its
// router.
func (r *programRouter) Type() interface{} { return r.full.Type() }

func (r *programRouter) Start() error {
	if err := r.full.Start(); err != nil {
		return err
	}
	return r.lean.Start()
}

func (r *programRouter) Close() error {
	err := r.full.Close()
	if leanErr := r.lean.Close(); err == nil {
		err = leanErr
	}
	return err
}

func (r *programRouter) PickRoute(ctx routing.Context) (routing.Route, error) {
	if r.fullOnly.Load() || ((r.anyInbound || r.inbounds[ctx.GetInboundTag()]) && r.watch.anyRunning()) {
		return r.full.PickRoute(ctx)
	}
	return r.lean.PickRoute(ctx)
}

func (r *programRouter) AddRule(config *serial.TypedMessage, shouldAppend bool) error {
	if err := r.full.AddRule(config, shouldAppend); err != nil {
		return err
	}
	r.fullOnly.Store(true)
	return nil
}

func (r *programRouter) RemoveRule(tag string) error {
	err := r.full.RemoveRule(tag)
	_ = r.lean.RemoveRule(tag)
	return err
}

func (r *programRouter) ListRule() []routing.Route { return r.full.ListRule() }

// The balancers of both routers follow one override.
func (r *programRouter) SetOverrideTarget(tag, target string) error {
	full, ok := r.full.(routing.BalancerOverrider)
	lean, leanOk := r.lean.(routing.BalancerOverrider)
	if !ok || !leanOk {
		return errors.New("programrules: the router has no balancers to override")
	}
	if err := full.SetOverrideTarget(tag, target); err != nil {
		return err
	}
	return lean.SetOverrideTarget(tag, target)
}

func (r *programRouter) GetOverrideTarget(tag string) (string, error) {
	if full, ok := r.full.(routing.BalancerOverrider); ok {
		return full.GetOverrideTarget(tag)
	}
	return "", errors.New("programrules: the router has no balancers to override")
}

func (r *programRouter) GetPrincipleTarget(tag string) ([]string, error) {
	if full, ok := r.full.(routing.BalancerPrincipleTarget); ok {
		return full.GetPrincipleTarget(tag)
	}
	return nil, errors.New("programrules: the router has no balancer strategy")
}

// programs lists what the rules by program name; none when no rule does.
func programs(config *router.Config) []string {
	var names []string
	for _, rule := range config.Rule {
		names = append(names, rule.Process...)
	}
	return names
}

// Wrap puts the wrapper in place of a router that has rules by program.
func Wrap(config *core.Config) error {
	routerType := serial.GetMessageType(&router.Config{})
	for i, app := range config.App {
		if app.Type != routerType {
			continue
		}
		inner := new(router.Config)
		if err := proto.Unmarshal(app.Value, inner); err != nil {
			return err
		}
		if len(programs(inner)) == 0 {
			continue
		}
		config.App[i] = serial.ToTypedMessage(&Config{RouterConfig: app.Value})
	}
	return nil
}

func routerOf(ctx context.Context, config *router.Config) (routing.Router, error) {
	object, err := common.CreateObject(ctx, config)
	if err != nil {
		return nil, err
	}
	r, ok := object.(routing.Router)
	if !ok {
		return nil, errors.New("programrules: the wrapped object is no router")
	}
	return r, nil
}

func init() {
	common.Must(common.RegisterConfig((*Config)(nil), func(ctx context.Context, config interface{}) (interface{}, error) {
		inner := new(router.Config)
		if err := proto.Unmarshal(config.(*Config).RouterConfig, inner); err != nil {
			return nil, err
		}
		// A copy of its own: building a router empties the domain lists of
		// the rules it reads.
		lean := proto.Clone(inner).(*router.Config)
		every := lean.Rule
		lean.Rule = nil
		for _, rule := range every {
			if len(rule.Process) == 0 {
				lean.Rule = append(lean.Rule, rule)
			}
		}
		full, err := routerOf(ctx, inner)
		if err != nil {
			return nil, err
		}
		leanRouter, err := routerOf(ctx, lean)
		if err != nil {
			return nil, err
		}
		r := &programRouter{full: full, lean: leanRouter, watch: newWatch(programs(inner), "/proc"),
			inbounds: map[string]bool{}}
		for _, rule := range inner.Rule {
			if len(rule.Process) == 0 {
				continue
			}
			if len(rule.InboundTag) == 0 {
				r.anyInbound = true
			}
			for _, tag := range rule.InboundTag {
				r.inbounds[tag] = true
			}
		}
		return r, nil
	}))
}
