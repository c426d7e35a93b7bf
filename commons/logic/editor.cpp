#include "commons/logic/editor.hpp"

namespace commons::logic::editor {

const json::EnumDesc& json_enum(json::Tag<CommandType>) {
  using V = CommandType;
  static const json::EnumDesc d = json::enumeration<V>("CommandType")
                                      .variant(V::CreateBlock, "CreateBlock", "CreateBlock")
                                      .variant(V::DeleteBlock, "DeleteBlock", "DeleteBlock")
                                      .variant(V::UpdateBlock, "UpdateBlock", "UpdateBlock")
                                      .variant(V::CreateLink, "CreateLink", "CreateLink")
                                      .variant(V::DeleteLink, "DeleteLink", "DeleteLink")
                                      .variant(V::CreateGroup, "CreateGroup", "CreateGroup")
                                      .variant(V::UpdateGroup, "UpdateGroup", "UpdateGroup")
                                      .variant(V::DeleteGroup, "DeleteGroup", "DeleteGroup");
  return d;
}

const json::RecordDesc& json_record(json::Tag<Command>) {
  static const json::RecordDesc d =
      json::record<Command>("Command").field("cmd", &Command::cmd).field("data", &Command::data);
  return d;
}

}  // namespace commons::logic::editor
