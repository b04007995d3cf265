package geodata

import (
	"bufio"
	"fmt"
	"io"
	"strings"

	"github.com/xtls/xray-core/app/router"
)

// ReadSites reads our category list: a "[name]" line opens a category, each
// line after it is one domain rule ("full:", "regexp:", "keyword:" or
// "domain:", the last also when no kind is written), "#" starts a comment.
// Categories come back in upper case, in the order of the file.
func ReadSites(r io.Reader, name string) ([]*router.GeoSite, error) {
	var out []*router.GeoSite
	seen := map[string]bool{}
	scanner := bufio.NewScanner(r)
	line := 0
	for scanner.Scan() {
		line++
		text := scanner.Text()
		if i := strings.IndexByte(text, '#'); i >= 0 {
			text = text[:i]
		}
		text = strings.TrimSpace(text)
		if text == "" {
			continue
		}
		if strings.HasPrefix(text, "[") {
			code := strings.ToUpper(strings.TrimSuffix(strings.TrimPrefix(text, "["), "]"))
			if !strings.HasSuffix(text, "]") || !validCode(code) {
				return nil, fmt.Errorf("%s:%d: bad category %q", name, line, text)
			}
			if seen[code] {
				return nil, fmt.Errorf("%s:%d: category %s given twice", name, line, code)
			}
			seen[code] = true
			out = append(out, &router.GeoSite{CountryCode: code})
			continue
		}
		if len(out) == 0 {
			return nil, fmt.Errorf("%s:%d: %q comes before any category", name, line, text)
		}
		domain, err := parseDomain(text)
		if err != nil {
			return nil, fmt.Errorf("%s:%d: %v", name, line, err)
		}
		top := out[len(out)-1]
		top.Domain = append(top.Domain, domain)
	}
	if err := scanner.Err(); err != nil {
		return nil, fmt.Errorf("%s:%d: %v", name, line+1, err)
	}
	for _, site := range out {
		if len(site.Domain) == 0 {
			return nil, fmt.Errorf("%s: category %s is empty", name, site.CountryCode)
		}
	}
	return out, nil
}

func parseDomain(text string) (*router.Domain, error) {
	kinds := []struct {
		prefix string
		kind   router.Domain_Type
	}{
		{"full:", router.Domain_Full},
		{"regexp:", router.Domain_Regex},
		{"keyword:", router.Domain_Plain},
		{"domain:", router.Domain_Domain},
	}
	kind, value := router.Domain_Domain, text
	for _, k := range kinds {
		if strings.HasPrefix(text, k.prefix) {
			kind, value = k.kind, strings.TrimSpace(text[len(k.prefix):])
			break
		}
	}
	if value == "" || strings.ContainsAny(value, " \t") {
		return nil, fmt.Errorf("bad domain rule %q", text)
	}
	if kind != router.Domain_Regex {
		value = strings.ToLower(value)
	}
	return &router.Domain{Type: kind, Value: value}, nil
}
