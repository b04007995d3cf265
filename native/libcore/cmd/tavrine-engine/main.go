// The proxy engine as a program of its own, beside tavrine-core: it loads
// one JSON configuration (a file, or "stdin:"), checks it or runs it until
// SIGINT or SIGTERM, and tells its version.
package main

import (
	"flag"
	"fmt"
	"os"
	"os/signal"
	"runtime/debug"
	"syscall"

	"github.com/xtls/xray-core/common/cmdarg"
	"github.com/xtls/xray-core/core"
	_ "github.com/xtls/xray-core/main/distro/all"
)

func main() {
	config := flag.String("config", "", "the configuration file, or stdin:")
	test := flag.Bool("test", false, "check the configuration and exit")
	version := flag.Bool("version", false, "print the engine's version and exit")
	flag.Parse()

	if *version {
		fmt.Println("engine", core.Version())
		return
	}
	if *config == "" {
		fmt.Fprintln(os.Stderr, "tavrine-engine: -config FILE is needed (or -version)")
		os.Exit(2)
	}
	cfg, err := core.LoadConfig("json", cmdarg.Arg{*config})
	if err != nil {
		fmt.Fprintln(os.Stderr, "configuration:", err)
		os.Exit(23)
	}
	if *test {
		fmt.Println("Configuration OK.")
		return
	}
	instance, err := core.New(cfg)
	if err != nil {
		fmt.Fprintln(os.Stderr, "failed to create the engine:", err)
		os.Exit(23)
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
