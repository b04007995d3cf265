//go:build tools

// Pins the TUN provider program; the build compiles it from this module so
// that its dependencies never meet the engine's.
package providers

import _ "github.com/sagernet/sing-box/cmd/sing-box"
