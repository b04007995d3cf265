// How a connection carries traffic: through a TUN, the system proxy, both,
// or only the local proxies. The name is what desktop_tunnel_mode stores.
#pragma once

#include <QString>

namespace tavrine {

class TunnelMode {
public:
    // A fixed underlying type makes every int a valid Value, so fromInt of
    // an out-of-range number is defined behaviour.
    enum Value : int { MIXED = 0, SYSTEM_PROXY = 1, TUN = 2, PROXY_ONLY = 3 };

    constexpr TunnelMode(Value v = TUN)
        : m_value(v)
    { }
    // Any int is kept, so an out-of-range value can be named (empty text).
    static constexpr TunnelMode fromInt(int v) { return TunnelMode(static_cast<Value>(v)); }

    constexpr Value value() const { return m_value; }
    constexpr bool usesTun() const { return m_value == MIXED || m_value == TUN; }
    constexpr bool setsSystemProxy() const { return m_value == MIXED || m_value == SYSTEM_PROXY; }

    QString name() const;
    // Exact, case-sensitive; every unknown text (also "TUN") reads as TUN.
    static TunnelMode fromName(const QString &name);

    friend constexpr bool operator==(TunnelMode a, TunnelMode b) { return a.m_value == b.m_value; }

private:
    Value m_value;
};

} // namespace tavrine
