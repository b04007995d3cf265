package wgguard

import (
	"crypto/ecdh"
	"crypto/rand"
	"encoding/base64"
	"encoding/binary"
	"fmt"
	"io"
	"net"
	"net/http"
	"net/http/httptest"
	"strings"
	"sync/atomic"
	"testing"
	"time"

	"github.com/xtls/xray-core/core"
	jsonconf "github.com/xtls/xray-core/infra/conf/serial"
	_ "github.com/xtls/xray-core/main/distro/all"
)

func keyPair(t *testing.T) (secret, public string) {
	key, err := ecdh.X25519().GenerateKey(rand.Reader)
	if err != nil {
		t.Fatal(err)
	}
	return base64.StdEncoding.EncodeToString(key.Bytes()), base64.StdEncoding.EncodeToString(key.PublicKey().Bytes())
}

func freeUDPPort(t *testing.T) int {
	c, err := net.ListenPacket("udp", "127.0.0.1:0")
	if err != nil {
		t.Fatal(err)
	}
	defer c.Close()
	return c.LocalAddr().(*net.UDPAddr).Port
}

func freeTCPPort(t *testing.T) int {
	l, err := net.Listen("tcp", "127.0.0.1:0")
	if err != nil {
		t.Fatal(err)
	}
	defer l.Close()
	return l.Addr().(*net.TCPAddr).Port
}

// A resolver that drops every query until answering is set, then answers
// every A query with 127.0.0.1: a name that doesn't resolve, then does.
func resolver(t *testing.T, answering *atomic.Bool) int {
	c, err := net.ListenPacket("udp", "127.0.0.1:0")
	if err != nil {
		t.Fatal(err)
	}
	t.Cleanup(func() { c.Close() })
	go func() {
		buf := make([]byte, 512)
		for {
			n, from, err := c.ReadFrom(buf)
			if err != nil {
				return
			}
			if !answering.Load() || n < 12 {
				continue
			}
			end := 12
			for end < n && buf[end] != 0 {
				end += int(buf[end]) + 1
			}
			if end+5 > n || binary.BigEndian.Uint16(buf[end+1:]) != 1 {
				continue // only A: an empty AAAA answer is no address
			}
			answer := append([]byte{}, buf[:2]...)
			answer = append(answer, 0x81, 0x80, 0, 1, 0, 1, 0, 0, 0, 0)
			answer = append(answer, buf[12:end+5]...)
			answer = append(answer, 0xc0, 0x0c, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 127, 0, 0, 1)
			c.WriteTo(answer, from)
		}
	}()
	return c.LocalAddr().(*net.UDPAddr).Port
}

func engine(t *testing.T, config string, guarded bool) {
	cfg, err := jsonconf.LoadJSONConfig(strings.NewReader(config))
	if err != nil {
		t.Fatal(err)
	}
	if guarded {
		Wrap(cfg.Outbound)
	}
	instance, err := core.New(cfg)
	if err != nil {
		t.Fatal(err)
	}
	if err := instance.Start(); err != nil {
		t.Fatal(err)
	}
	t.Cleanup(func() { instance.Close() })
}

// GET / of the site through the SOCKS inbound at port (no account), to
// the server's own end of the tunnel; the body or what went wrong.
func fetch(port int) (string, error) {
	c, err := net.DialTimeout("tcp", fmt.Sprint("127.0.0.1:", port), 5*time.Second)
	if err != nil {
		return "", err
	}
	defer c.Close()
	c.SetDeadline(time.Now().Add(20 * time.Second))
	request := []byte{5, 1, 0, 5, 1, 0, 1, 10, 0, 0, 1, 0, 80}
	request = append(request, []byte("GET / HTTP/1.0\r\nHost: site\r\n\r\n")...)
	if _, err := c.Write(request); err != nil {
		return "", err
	}
	reply, err := io.ReadAll(c)
	if len(reply) < 12 {
		return "", fmt.Errorf("%d bytes came back (%v)", len(reply), err)
	}
	text := string(reply[12:])
	if i := strings.Index(text, "\r\n\r\n"); i >= 0 {
		return text[i+4:], nil
	}
	return "", fmt.Errorf("no HTTP answer: %q", text)
}

func TestAFailedStartIsAnErrorAndTheNextConnectionTriesAgain(t *testing.T) {
	site := httptest.NewServer(http.HandlerFunc(func(w http.ResponseWriter, _ *http.Request) {
		io.WriteString(w, "through the tunnel")
	}))
	defer site.Close()
	serverSecret, serverPublic := keyPair(t)
	clientSecret, clientPublic := keyPair(t)
	wgPort, socksPort := freeUDPPort(t), freeTCPPort(t)
	var answering atomic.Bool
	dnsPort := resolver(t, &answering)

	engine(t, fmt.Sprintf(`{"log":{"loglevel":"warning"},
		"inbounds":[{"listen":"127.0.0.1","port":%d,"protocol":"wireguard","settings":{"secretKey":%q,
			"peers":[{"publicKey":%q,"allowedIPs":["10.0.0.2/32"]}]}}],
		"outbounds":[{"protocol":"freedom","settings":{"redirect":%q}}]}`,
		wgPort, serverSecret, clientPublic, strings.TrimPrefix(site.URL, "http://")), false)
	// The client as the desktop writes it: the engine's user-space stack.
	engine(t, fmt.Sprintf(`{"log":{"loglevel":"warning"},
		"dns":{"servers":[{"address":"127.0.0.1","port":%d,"timeoutMs":300}],"disableCache":true},
		"inbounds":[{"listen":"127.0.0.1","port":%d,"protocol":"socks","settings":{"auth":"noauth"}}],
		"outbounds":[{"protocol":"wireguard","settings":{"secretKey":%q,"address":["10.0.0.2/32"],"noKernelTun":true,
			"peers":[{"publicKey":%q,"endpoint":"wg.test:%d","allowedIPs":["0.0.0.0/0"]}]}},
			{"tag":"direct","protocol":"freedom"}],
		"routing":{"rules":[{"ip":["127.0.0.1"],"port":%d,"outboundTag":"direct"}]}}`,
		dnsPort, socksPort, clientSecret, serverPublic, wgPort, dnsPort), true)

	// Unguarded, the engine's own handler panics here and ends the test.
	for i := 0; i < 2; i++ {
		if body, err := fetch(socksPort); err == nil {
			t.Fatalf("attempt %d: carried %q with no server address", i, body)
		}
	}
	answering.Store(true)
	body, err := fetch(socksPort)
	if err != nil || body != "through the tunnel" {
		t.Fatalf("once the name resolves: %q, %v", body, err)
	}
}
