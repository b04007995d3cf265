// Geo files: the engine's asset folder, a routing profile's geoip.dat and
// geosite.dat downloaded (or copied) into its own folder, and the removal
// of that folder.
#pragma once

#include "base/Json.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace tavrine::core {

// Where geo files live and may come from; which fields count depends on the
// mode (the system service keeps every profile under geoRoot).
struct GeoPlaces {
    bool serviceMode = false;
    std::string geoRoot; // service mode
    std::string defaultAssetDir; // service mode: the copy source
    std::string dir; // standard-input mode: the target folder
    std::string assetDir; // standard-input mode: the copy source
};

struct GeoRequest {
    std::string profileId;
    std::string geoipUrl;
    std::string geositeUrl;
    std::string userAgent;
    std::string proxy;
};

struct GeoLimits {
    uint64_t maxBytes = 64ull * 1024 * 1024;
    std::chrono::milliseconds timeout {180000};
};

// "^[A-Za-z0-9_-]{1,64}$"
bool validProfileId(const std::string &id);

// Whether folder, cleaned, is one plain name inside geoRoot.
bool insideGeoRoot(const std::string &geoRoot, const std::string &folder);

// Both geo files exist in the folder and neither is empty.
bool geoComplete(const std::string &folder);

// Downloads or copies both files; the folder that now holds them.
std::string downloadGeo(const GeoRequest &request, const GeoPlaces &places, const GeoLimits &limits,
                        std::string &folder);

std::string removeGeo(const std::string &profileId, const GeoPlaces &places);

// A socks5 or http proxy URL whose host is a loopback IP address; else
// "bad proxy". out is the URL the HTTP client takes.
std::string loopbackProxy(const std::string &text, std::string &out);

// Empty when the file reads as a geo file (repeated entries, each with a
// non-empty code), else "not a geo file".
std::string validGeoFile(const std::string &path);

} // namespace tavrine::core
