package geodata

import "net/netip"

// PrivateCode names the entry of networks and names that never leave the
// local site.
const PrivateCode = "PRIVATE"

// The special-purpose networks that are not reachable on the public
// internet: this host, private use, shared address space, loopback,
// link-local, documentation, benchmarking, multicast and reserved.
var privateNetworks = []string{
	"0.0.0.0/8", "10.0.0.0/8", "100.64.0.0/10", "127.0.0.0/8", "169.254.0.0/16",
	"172.16.0.0/12", "192.0.0.0/24", "192.0.2.0/24", "192.88.99.0/24", "192.168.0.0/16",
	"198.18.0.0/15", "198.51.100.0/24", "203.0.113.0/24", "224.0.0.0/4", "240.0.0.0/4",
	"255.255.255.255/32",
	"::/128", "::1/128", "64:ff9b:1::/48", "100::/64", "2001:db8::/32", "fc00::/7",
	"fe80::/10", "ff00::/8",
}

// PrivatePrefixes returns the reserved networks as prefixes.
func PrivatePrefixes() []netip.Prefix {
	out := make([]netip.Prefix, 0, len(privateNetworks))
	for _, text := range privateNetworks {
		out = append(out, netip.MustParsePrefix(text))
	}
	return out
}
