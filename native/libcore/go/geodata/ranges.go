// Package geodata writes the engine's geoip.dat and geosite.dat: country
// ranges read from CSV files of "first,last,code" lines, a private entry of
// the reserved networks, and domain categories from a small list of ours.
package geodata

import (
	"bufio"
	"encoding/binary"
	"fmt"
	"io"
	"math/bits"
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
	width := r.First.BitLen()
	first, last := toU128(r.First), toU128(r.Last)
	var out []netip.Prefix
	for {
		// The largest block that starts at first and stays inside the range.
		size := first.trailingZeros()
		if size > width {
			size = width
		}
		for size > 0 && last.less(first.or(mask(size))) {
			size--
		}
		out = append(out, netip.PrefixFrom(first.addr(width), width-size))
		end := first.or(mask(size))
		if end == last {
			return out
		}
		first = end.next()
	}
}

// u128 holds an address as a number; IPv4 ones in the low word.
type u128 struct{ hi, lo uint64 }

func toU128(a netip.Addr) u128 {
	if a.Is4() {
		b := a.As4()
		return u128{0, uint64(binary.BigEndian.Uint32(b[:]))}
	}
	b := a.As16()
	return u128{binary.BigEndian.Uint64(b[:8]), binary.BigEndian.Uint64(b[8:])}
}

func (v u128) addr(bits int) netip.Addr {
	if bits == 32 {
		var b [4]byte
		binary.BigEndian.PutUint32(b[:], uint32(v.lo))
		return netip.AddrFrom4(b)
	}
	var b [16]byte
	binary.BigEndian.PutUint64(b[:8], v.hi)
	binary.BigEndian.PutUint64(b[8:], v.lo)
	return netip.AddrFrom16(b)
}

// mask: the low n bits set.
func mask(n int) u128 {
	switch {
	case n == 0:
		return u128{}
	case n < 64:
		return u128{0, 1<<uint(n) - 1}
	case n == 64:
		return u128{0, ^uint64(0)}
	default:
		return u128{1<<uint(n-64) - 1, ^uint64(0)}
	}
}

func (v u128) or(m u128) u128 { return u128{v.hi | m.hi, v.lo | m.lo} }

func (v u128) less(w u128) bool { return v.hi < w.hi || (v.hi == w.hi && v.lo < w.lo) }

func (v u128) next() u128 {
	if v.lo == ^uint64(0) {
		return u128{v.hi + 1, 0}
	}
	return u128{v.hi, v.lo + 1}
}

func (v u128) trailingZeros() int {
	if v.lo != 0 {
		return bits.TrailingZeros64(v.lo)
	}
	return 64 + bits.TrailingZeros64(v.hi)
}
