package geodata

import (
	"net/netip"
	"sort"

	"github.com/xtls/xray-core/app/router"
	"google.golang.org/protobuf/proto"
)

// GeoIP encodes one entry per code, in code order. The engine finds an
// entry by its code's bytes at the start of the entry, which the country
// code field, written first, gives it.
func GeoIP(codes map[string][]netip.Prefix) ([]byte, error) {
	names := make([]string, 0, len(codes))
	for code := range codes {
		names = append(names, code)
	}
	sort.Strings(names)
	list := &router.GeoIPList{}
	for _, code := range names {
		entry := &router.GeoIP{CountryCode: code}
		for _, p := range codes[code] {
			entry.Cidr = append(entry.Cidr, &router.CIDR{Ip: p.Addr().AsSlice(), Prefix: uint32(p.Bits())})
		}
		list.Entry = append(list.Entry, entry)
	}
	return proto.MarshalOptions{Deterministic: true}.Marshal(list)
}

// GeoSite encodes the categories in the order given.
func GeoSite(sites []*router.GeoSite) ([]byte, error) {
	return proto.MarshalOptions{Deterministic: true}.Marshal(&router.GeoSiteList{Entry: sites})
}
