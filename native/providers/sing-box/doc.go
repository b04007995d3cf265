// Package providers pins sing-box, the TUN provider program the build
// compiles from this module (go.mod's tool line) so that its dependencies
// never meet the engine's.
package providers
