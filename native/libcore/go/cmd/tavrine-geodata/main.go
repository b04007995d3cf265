// A build tool: writes geoip.dat from country range CSV files and
// geosite.dat from our category list, in the engine's own format.
package main

import (
	"flag"
	"fmt"
	"net/netip"
	"os"
	"path/filepath"

	"tavrine/libcore/go/geodata"
)

func main() {
	sites := flag.String("sites", "", "the category list geosite.dat is made of")
	out := flag.String("out", "", "the folder geoip.dat and geosite.dat are written into")
	flag.Parse()
	if *sites == "" || *out == "" || flag.NArg() == 0 {
		fmt.Fprintln(os.Stderr, "usage: tavrine-geodata -sites LIST -out FOLDER RANGES.csv...")
		os.Exit(2)
	}
	if err := run(*sites, *out, flag.Args()); err != nil {
		fmt.Fprintln(os.Stderr, "tavrine-geodata:", err)
		os.Exit(1)
	}
}

func run(sitesFile, out string, csvFiles []string) error {
	ranges := map[string][]geodata.Range{}
	for _, name := range csvFiles {
		f, err := os.Open(name)
		if err != nil {
			return err
		}
		err = geodata.ReadRanges(f, filepath.Base(name), ranges)
		f.Close()
		if err != nil {
			return err
		}
	}
	if _, taken := ranges[geodata.PrivateCode]; taken {
		return fmt.Errorf("the ranges use the code %s, which is ours", geodata.PrivateCode)
	}
	codes := map[string][]netip.Prefix{geodata.PrivateCode: geodata.PrivatePrefixes()}
	for code, list := range ranges {
		codes[code] = geodata.Prefixes(list)
	}
	geoip, err := geodata.GeoIP(codes)
	if err != nil {
		return err
	}

	f, err := os.Open(sitesFile)
	if err != nil {
		return err
	}
	list, err := geodata.ReadSites(f, filepath.Base(sitesFile))
	f.Close()
	if err != nil {
		return err
	}
	geosite, err := geodata.GeoSite(list)
	if err != nil {
		return err
	}
	if err := writeFile(filepath.Join(out, "geoip.dat"), geoip); err != nil {
		return err
	}
	return writeFile(filepath.Join(out, "geosite.dat"), geosite)
}

// writeFile replaces the file whole, so an interrupted build leaves no half file.
func writeFile(path string, data []byte) error {
	tmp := path + ".new"
	if err := os.WriteFile(tmp, data, 0o644); err != nil {
		return err
	}
	return os.Rename(tmp, path)
}
