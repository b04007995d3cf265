// The proxy engine as a program of its own, beside tavrine-core: it loads
// one JSON configuration (a file, or "stdin:"), checks it or runs it until
// SIGINT or SIGTERM (with -ipv6-names sniffed IPv6 destinations go to
// their names; WireGuard outbounds always guarded; rules by program looked
// at only while a listed program runs), turns outbounds into the messages of the
// engine's handler API, and tells its version. With -restricted (the
// system service's engines) what it loaded must keep to what the product
// builds. With -failure-line a failure ends with a line in a fixed form
// (failure.go) that the core branches on.
package main

import (
	"encoding/hex"
	"flag"
	"fmt"
	golog "log"
	"os"
	"os/signal"
	"runtime/debug"
	"syscall"

	"github.com/xtls/xray-core/common/cmdarg"
	xlog "github.com/xtls/xray-core/common/log"
	"github.com/xtls/xray-core/core"
	"github.com/xtls/xray-core/infra/conf/serial"
	_ "github.com/xtls/xray-core/main/distro/all"
	"google.golang.org/protobuf/proto"
	"tavrine/libcore/go/ipv6names"
	"tavrine/libcore/go/programrules"
	"tavrine/libcore/go/wgguard"
)

func main() {
	config := flag.String("config", "", "the configuration file, or stdin:")
	test := flag.Bool("test", false, "check the configuration and exit")
	convert := flag.Bool("convert", false, "write the outbounds of the JSON on stdin as the engine's configuration message")
	version := flag.Bool("version", false, "print the engine's version and exit")
	ipv6Names := flag.Bool("ipv6-names", false, "send sniffed connections to public IPv6 addresses to their names")
	restricted := flag.Bool("restricted", false, "refuse what the product doesn't build (the system service's engines)")
	mark := flag.Uint("mark", 0, "with -restricted, the one socket mark outbounds may carry")
	bound := flag.String("interface", "", "with -restricted, the one interface outbounds may be bound to")
	machine := flag.Bool("failure-line", false, "end a failure with a line in a fixed form: stage, kind and port")
	flag.Parse()
	report := failureReport{out: os.Stderr, machine: *machine}
	allow := allowance{mark: uint32(*mark), bound: *bound}

	if *version {
		fmt.Println("engine", core.Version())
		return
	}
	if *convert {
		os.Exit(convertOutbounds(*restricted, allow, report))
	}
	if *config == "" {
		fmt.Fprintln(os.Stderr, "tavrine-engine: -config FILE is needed (or -version)")
		os.Exit(2)
	}
	if *restricted {
		loadLogInOrder()
	}
	cfg, err := core.LoadConfig("json", cmdarg.Arg{*config})
	if err != nil {
		report.exit("configuration: "+err.Error(), stageLoad, kindInvalid, err)
	}
	if *restricted {
		if err := checkRestricted(cfg, allow); err != nil {
			report.exit(refusedPrefix+err.Error(), stageRestrict, kindRefused, err)
		}
	}
	if *ipv6Names {
		ipv6names.Wrap(cfg)
	}
	wgguard.Wrap(cfg.Outbound)
	if err := programrules.Wrap(cfg); err != nil {
		report.exit("configuration: "+err.Error(), stageLoad, kindInvalid, err)
	}
	// Building the instance finds what loading alone lets through (an
	// inbound that can't be made, a rule naming a missing balancer).
	instance, err := core.New(cfg)
	if err != nil {
		report.exit("failed to create the engine: "+err.Error(), stageCreate, kindInvalid, err)
	}
	if *test {
		instance.Close()
		fmt.Println("Configuration OK.")
		return
	}
	if err := instance.Start(); err != nil {
		report.exit("failed to start the engine: "+err.Error(), stageStart, kindOther, err)
	}
	// The configuration is loaded; what it held need not stay in memory.
	debug.FreeOSMemory()

	stop := make(chan os.Signal, 1)
	signal.Notify(stop, syscall.SIGINT, syscall.SIGTERM)
	<-stop
	instance.Close()
}

// convertOutbounds reads {"outbounds": [...]} and writes a configuration
// message holding only those outbounds (field 2, one handler each), as the
// handler API's AddOutbound takes them. The message goes out in hex on a
// line of its own: the engine's own warnings share the stream.
func convertOutbounds(restricted bool, allow allowance, report failureReport) int {
	decoded, err := serial.DecodeJSONConfig(os.Stdin)
	if err != nil {
		report.fail("configuration: "+err.Error(), stageLoad, kindInvalid, err)
		return failedCode
	}
	out := &core.Config{}
	for i := range decoded.OutboundConfigs {
		handler, err := decoded.OutboundConfigs[i].Build()
		if err != nil {
			report.fail("configuration: outbound "+decoded.OutboundConfigs[i].Tag+": "+err.Error(), stageLoad, kindInvalid, err)
			return failedCode
		}
		out.Outbound = append(out.Outbound, handler)
	}
	if restricted {
		if err := checkOutboundsRestricted(out.Outbound, allow); err != nil {
			report.fail(refusedPrefix+err.Error(), stageRestrict, kindRefused, err)
			return failedCode
		}
	}
	wgguard.Wrap(out.Outbound)
	bytes, err := proto.Marshal(out)
	if err != nil {
		report.fail("configuration: "+err.Error(), stageLoad, kindOther, err)
		return failedCode
	}
	if _, err := fmt.Println("outbounds", hex.EncodeToString(bytes)); err != nil {
		return 1
	}
	return 0
}

// loadLogInOrder writes what loading logs at once, not from the engine's
// own queue, so a refusal and its machine line are the last the core reads.
func loadLogInOrder() {
	xlog.RegisterHandler(orderedLog{golog.New(os.Stderr, "", golog.LstdFlags|golog.Lmicroseconds)})
}

type orderedLog struct{ out *golog.Logger }

func (l orderedLog) Handle(msg xlog.Message) { l.out.Println(msg.String()) }

// The words the core and the desktop know a refusal by.
const refusedPrefix = "not allowed in the service: "
