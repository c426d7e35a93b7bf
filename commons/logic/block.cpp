#include "commons/logic/block.hpp"

#include <array>

#include <boost/uuid/name_generator_md5.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace commons::logic::block {
namespace {

boost::uuids::uuid dns_namespace() {
  return boost::uuids::string_generator{}("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
}

std::string make_empty_link_id() {
  boost::uuids::name_generator_md5 gen(dns_namespace());
  return boost::uuids::to_string(gen("empty", 5));
}

void append_be32(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

}  // namespace

const std::string EMPTY_LINK_ID = make_empty_link_id();
const std::string LINK_ID_NAMESPACE = "004ee4f9-b598-4af7-a561-74ac8559b057";

BlockId empty_link_id() { return BlockId(EMPTY_LINK_ID); }

BlockId BlockId::new_id() {
  // The generator holds its own engine; one per thread keeps calls free of locks.
  thread_local boost::uuids::random_generator gen;
  return BlockId(boost::uuids::to_string(gen()));
}

BlockId derived_link_id(const VirtualIOPointer& src, const VirtualIOPointer& dst) {
  static const boost::uuids::uuid ns = boost::uuids::string_generator{}(LINK_ID_NAMESPACE);
  std::string name;
  name.reserve(src.block_id.str().size() + dst.block_id.str().size() + 8);
  name += src.block_id.str();
  append_be32(name, src.channel_id);
  name += dst.block_id.str();
  append_be32(name, dst.channel_id);
  boost::uuids::name_generator_md5 gen(ns);
  return BlockId(boost::uuids::to_string(gen(name.data(), name.size())));
}

}  // namespace commons::logic::block
