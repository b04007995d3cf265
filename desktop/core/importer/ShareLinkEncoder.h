// Writing one server as a share link: the inverse of the share-link parser,
// with the losses each link form implies.
#pragma once

#include "model/Models.h"

#include <QString>

namespace tavrine::ShareLinkEncoder {

// vless:// and trojan:// with a query, vmess:// with base64 JSON, ss:// in
// the SIP002 form; the empty text for any other protocol value.
QString encode(const QString &name, const Outbound &outbound);

} // namespace tavrine::ShareLinkEncoder
