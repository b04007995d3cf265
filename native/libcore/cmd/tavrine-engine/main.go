// The proxy engine as a program of its own, beside tavrine-core: it loads
// one JSON configuration (a file, or "stdin:"), checks it or runs it until
// SIGINT or SIGTERM (with -ipv6-names sniffed IPv6 destinations go to
// their names; WireGuard outbounds always guarded; rules by program looked
// at only while a listed program runs), turns outbounds into the messages of the
// engine's handler API, and tells its version. With -restricted (the
// system service's engines) what it loaded must keep to what the product
// builds.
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
	"tavrine/libcore/ipv6names"
	"tavrine/libcore/programrules"
	"tavrine/libcore/wgguard"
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
	flag.Parse()
	allow := allowance{mark: uint32(*mark), bound: *bound}

	if *version {
		fmt.Println("engine", core.Version())
		return
	}
	if *convert {
		os.Exit(convertOutbounds(*restricted, allow))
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
		fmt.Fprintln(os.Stderr, "configuration:", err)
		os.Exit(23)
	}
	if *restricted {
		if err := checkRestricted(cfg, allow); err != nil {
			refused(err)
			os.Exit(23)
		}
	}
	if *ipv6Names {
		ipv6names.Wrap(cfg)
	}
	wgguard.Wrap(cfg.Outbound)
	if err := programrules.Wrap(cfg); err != nil {
		fmt.Fprintln(os.Stderr, "configuration:", err)
		os.Exit(23)
	}
	// Building the instance finds what loading alone lets through (an
	// inbound that can't be made, a rule naming a missing balancer).
	instance, err := core.New(cfg)
	if err != nil {
		fmt.Fprintln(os.Stderr, "failed to create the engine:", err)
		os.Exit(23)
	}
	if *test {
		instance.Close()
		fmt.Println("Configuration OK.")
		return
	}
	if err := instance.Start(); err != nil {
		fmt.Fprintln(os.Stderr, "failed to start the engine:", err)
		os.Exit(23)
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
func convertOutbounds(restricted bool, allow allowance) int {
	decoded, err := serial.DecodeJSONConfig(os.Stdin)
	if err != nil {
		fmt.Fprintln(os.Stderr, "configuration:", err)
		return 23
	}
	out := &core.Config{}
	for i := range decoded.OutboundConfigs {
		handler, err := decoded.OutboundConfigs[i].Build()
		if err != nil {
			fmt.Fprintln(os.Stderr, "configuration: outbound", decoded.OutboundConfigs[i].Tag+":", err)
			return 23
		}
		out.Outbound = append(out.Outbound, handler)
	}
	if restricted {
		if err := checkOutboundsRestricted(out.Outbound, allow); err != nil {
			refused(err)
			return 23
		}
	}
	wgguard.Wrap(out.Outbound)
	bytes, err := proto.Marshal(out)
	if err != nil {
		fmt.Fprintln(os.Stderr, "configuration:", err)
		return 23
	}
	if _, err := fmt.Println("outbounds", hex.EncodeToString(bytes)); err != nil {
		return 1
	}
	return 0
}

// refused tells the core, on the one line it reads as the cause, which
// member the service does not run.
func refused(err error) {
	fmt.Fprintln(os.Stderr, refusedPrefix+err.Error())
}

// loadLogInOrder writes what loading logs at once, not from the engine's
// own queue, so a refusal after it is the last line the core reads.
func loadLogInOrder() {
	xlog.RegisterHandler(orderedLog{golog.New(os.Stderr, "", golog.LstdFlags|golog.Lmicroseconds)})
}

type orderedLog struct{ out *golog.Logger }

func (l orderedLog) Handle(msg xlog.Message) { l.out.Println(msg.String()) }

// The words the core and the desktop know a refusal by.
const refusedPrefix = "not allowed in the service: "
