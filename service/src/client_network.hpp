#pragma once
// The client that per-address rules count. Anyone on IPv6 is given at least a /64, so all its
// addresses are one client; an IPv4 client is its address, also when a dual-stack socket shows it
// as an IPv4-mapped IPv6 address.

#include <boost/asio/ip/address.hpp>
#include <string>

namespace brindlecap::service {

// "192.0.2.7" for IPv4 (mapped or not), "2001:db8:1:2::/64" for IPv6.
std::string client_network(const boost::asio::ip::address& address);

}  // namespace brindlecap::service
