// Package geodata writes the engine's geoip.dat and geosite.dat: country
// ranges read from CSV files of "first,last,code" lines, a private entry of
// the reserved networks, and domain categories from a small list of ours.
package geodata

import (
	"bufio"
	"fmt"
	"io"
	"math/big"
	"net/netip"
	"sort"
	"strings"
)

// Range is an inclusive span of addresses of one family.
type Range struct {
	First, Last netip.Addr
}

// ReadRanges reads "first,last,code" lines; codes come back in upper case.
// name is only for the errors, which name the line.
func ReadRanges(r io.Reader, name string, into map[string][]Range) error {
	scanner := bufio.NewScanner(r)
	line := 0
	for scanner.Scan() {
		line++
		text := strings.TrimSpace(scanner.Text())
		if text == "" {
			continue
		}
		fields := strings.Split(text, ",")
		if len(fields) != 3 {
			return fmt.Errorf("%s:%d: want first,last,code, got %q", name, line, text)
		}
		first, err := netip.ParseAddr(strings.TrimSpace(fields[0]))
		if err != nil {
			return fmt.Errorf("%s:%d: %v", name, line, err)
		}
		last, err := netip.ParseAddr(strings.TrimSpace(fields[1]))
		if err != nil {
			return fmt.Errorf("%s:%d: %v", name, line, err)
		}
		// An IPv4 address written in IPv6 form is a different family to the engine.
		if first.Is4() != last.Is4() || first.Is4In6() || last.Is4In6() {
			return fmt.Errorf("%s:%d: %s and %s are not of one family", name, line, first, last)
		}
		if last.Less(first) {
			return fmt.Errorf("%s:%d: %s comes after %s", name, line, first, last)
		}
		code := strings.ToUpper(strings.TrimSpace(fields[2]))
		if !validCode(code) {
			return fmt.Errorf("%s:%d: bad country code %q", name, line, fields[2])
		}
		into[code] = append(into[code], Range{first, last})
	}
	if err := scanner.Err(); err != nil {
		return fmt.Errorf("%s:%d: %v", name, line+1, err)
	}
	return nil
}

func validCode(code string) bool {
	if code == "" {
		return false
	}
	for _, c := range code {
		if (c < 'A' || c > 'Z') && (c < '0' || c > '9') && c != '-' && c != '_' {
			return false
		}
	}
	return true
}

// Prefixes merges overlapping and touching ranges and covers each with the
// fewest prefixes, IPv4 ones first, each family in address order.
func Prefixes(ranges []Range) []netip.Prefix {
	sorted := append([]Range(nil), ranges...)
	sort.Slice(sorted, func(i, j int) bool {
		a, b := sorted[i].First, sorted[j].First
		if a.Is4() != b.Is4() {
			return a.Is4()
		}
		return a.Less(b)
	})
	var merged []Range
	for _, r := range sorted {
		if n := len(merged); n > 0 {
			top := &merged[n-1]
			if top.Last.Is4() == r.First.Is4() && touches(top.Last, r.First) {
				if top.Last.Less(r.Last) {
					top.Last = r.Last
				}
				continue
			}
		}
		merged = append(merged, r)
	}
	var out []netip.Prefix
	for _, r := range merged {
		out = append(out, split(r)...)
	}
	return out
}

// touches: next begins at or before the address after last.
func touches(last, next netip.Addr) bool {
	after := last.Next()
	return !after.IsValid() || !after.Less(next)
}

func split(r Range) []netip.Prefix {
	bits := r.First.BitLen()
	first := toInt(r.First)
	last := toInt(r.Last)
	one := big.NewInt(1)
	var out []netip.Prefix
	for first.Cmp(last) <= 0 {
		// The largest block that starts at first and stays inside the range.
		size := 0
		for size < bits {
			block := new(big.Int).Lsh(one, uint(size+1))
			if new(big.Int).Mod(first, block).Sign() != 0 {
				break
			}
			end := new(big.Int).Add(first, block)
			if end.Sub(end, one).Cmp(last) > 0 {
				break
			}
			size++
		}
		out = append(out, netip.PrefixFrom(fromInt(first, bits), bits-size))
		first.Add(first, new(big.Int).Lsh(one, uint(size)))
	}
	return out
}

func toInt(a netip.Addr) *big.Int {
	return new(big.Int).SetBytes(a.AsSlice())
}

func fromInt(v *big.Int, bits int) netip.Addr {
	buf := make([]byte, bits/8)
	v.FillBytes(buf)
	a, _ := netip.AddrFromSlice(buf)
	return a
}
