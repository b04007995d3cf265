package geodata

import (
	"fmt"
	"strings"
	"testing"
)

func prefixesOf(t *testing.T, csv string) map[string]string {
	t.Helper()
	ranges := map[string][]Range{}
	if err := ReadRanges(strings.NewReader(csv), "t.csv", ranges); err != nil {
		t.Fatal(err)
	}
	out := map[string]string{}
	for code, list := range ranges {
		var texts []string
		for _, p := range Prefixes(list) {
			texts = append(texts, p.String())
		}
		out[code] = strings.Join(texts, " ")
	}
	return out
}

func TestRangesBecomeFewestPrefixes(t *testing.T) {
	cases := []struct {
		what, csv, code, want string
	}{
		{"one block", "1.0.0.0,1.0.0.255,au", "AU", "1.0.0.0/24"},
		{"a range across blocks", "1.0.0.0,1.0.2.255,AU", "AU", "1.0.0.0/23 1.0.2.0/24"},
		{"ragged ends", "10.0.0.1,10.0.0.6,ZZ", "ZZ", "10.0.0.1/32 10.0.0.2/31 10.0.0.4/31 10.0.0.6/32"},
		{"one address", "8.8.8.8,8.8.8.8,US", "US", "8.8.8.8/32"},
		{"touching halves merge", "1.0.0.128,1.0.0.255,AU\n1.0.0.0,1.0.0.127,AU", "AU", "1.0.0.0/24"},
		{"overlaps merge, out of order", "1.0.1.0,1.0.1.255,AU\n1.0.0.0,1.0.1.15,AU", "AU", "1.0.0.0/23"},
		{"a gap stays", "1.0.0.0,1.0.0.255,AU\n1.0.2.0,1.0.2.255,AU", "AU", "1.0.0.0/24 1.0.2.0/24"},
		{"other codes don't merge", "1.0.0.0,1.0.0.127,AU\n1.0.0.128,1.0.0.255,NZ", "AU", "1.0.0.0/25"},
		{"the whole IPv4 space", "0.0.0.0,255.255.255.255,ZZ", "ZZ", "0.0.0.0/0"},
		{"IPv6", "2001:200::,2001:218:2000:51:ffff:ffff:ffff:ffff,JP", "JP",
			"2001:200::/28 2001:210::/29 2001:218::/35 2001:218:2000::/58 2001:218:2000:40::/60 2001:218:2000:50::/63"},
		{"the whole IPv6 space", "::,ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff,ZZ", "ZZ", "::/0"},
		{"IPv4 before IPv6, blank lines skipped", "2001:db8::,2001:db8::ffff,ZZ\n\n10.0.0.0,10.0.0.3,ZZ\n", "ZZ",
			"10.0.0.0/30 2001:db8::/112"},
	}
	for _, c := range cases {
		if got := prefixesOf(t, c.csv)[c.code]; got != c.want {
			t.Errorf("%s: got %q, want %q", c.what, got, c.want)
		}
	}
}

func TestBadLinesAreNamed(t *testing.T) {
	cases := []struct {
		csv, want string
	}{
		{"1.0.0.0,1.0.0.255,AU\n1.0.1.0,1.0.1.255", "t.csv:2: want first,last,code"},
		{"1.0.0.0,1.0.0.256,AU", "t.csv:1: ParseAddr(\"1.0.0.256\")"},
		{"1.0.0.0,2001:db8::,AU", "t.csv:1: 1.0.0.0 and 2001:db8:: are not of one family"},
		{"::ffff:1.0.0.0,::ffff:1.0.0.255,AU", "t.csv:1: ::ffff:1.0.0.0 and ::ffff:1.0.0.255 are not of one family"},
		{"1.0.0.9,1.0.0.1,AU", "t.csv:1: 1.0.0.9 comes after 1.0.0.1"},
		{"\n\n1.0.0.0,1.0.0.255,A U", "t.csv:3: bad country code \"A U\""},
		{"1.0.0.0,1.0.0.255,", "t.csv:1: bad country code \"\""},
	}
	for _, c := range cases {
		err := ReadRanges(strings.NewReader(c.csv), "t.csv", map[string][]Range{})
		if err == nil || !strings.HasPrefix(err.Error(), c.want) {
			t.Errorf("%q: got %v, want an error starting %q", c.csv, err, c.want)
		}
	}
}

func TestCategoryList(t *testing.T) {
	sites, err := ReadSites(strings.NewReader("# top\n[private]\nLocalhost  # a comment\nfull:a.internal\n"+
		"regexp:^x\\.Y$\nkeyword:lan\ndomain:home.arpa\n[other]\nexample\n"), "c.txt")
	if err != nil {
		t.Fatal(err)
	}
	var got []string
	for _, s := range sites {
		for _, d := range s.Domain {
			got = append(got, fmt.Sprintf("%s %s:%s", s.CountryCode, d.Type, d.Value))
		}
	}
	want := "PRIVATE Domain:localhost|PRIVATE Full:a.internal|PRIVATE Regex:^x\\.Y$|PRIVATE Plain:lan|" +
		"PRIVATE Domain:home.arpa|OTHER Domain:example"
	if strings.Join(got, "|") != want {
		t.Errorf("got %q", strings.Join(got, "|"))
	}

	bad := []struct{ text, want string }{
		{"localhost\n", "c.txt:1: \"localhost\" comes before any category"},
		{"[private\nx\n", "c.txt:1: bad category \"[private\""},
		{"[a]\nx\n[A]\ny\n", "c.txt:3: category A given twice"},
		{"[a]\nfull:\n", "c.txt:2: bad domain rule \"full:\""},
		{"[a]\n[b]\nx\n", "c.txt: category A is empty"},
	}
	for _, c := range bad {
		_, err := ReadSites(strings.NewReader(c.text), "c.txt")
		if err == nil || err.Error() != c.want {
			t.Errorf("%q: got %v, want %q", c.text, err, c.want)
		}
	}
}
