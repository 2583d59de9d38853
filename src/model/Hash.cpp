#include "model/Hash.h"

#include <nlohmann/json.hpp>

void Hash64::AddBytes(const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < size; ++i)
        AddByte(bytes[i]);
}

void Hash64::AddString(std::string_view text)
{
    Add(static_cast<std::uint64_t>(text.size()));
    AddBytes(text.data(), text.size());
}

void Hash64::AddPodVector(const std::vector<std::uint64_t>& values)
{
    Add(static_cast<std::uint64_t>(values.size()));
    for (std::uint64_t value : values)
        Add(value);
}

void Hash64::AddJson(const nlohmann::json& value)
{
    // -1 indent: no blanks; ensure_ascii off: UTF-8 stays UTF-8. The replace
    // handler keeps a stray invalid byte from turning a frame into a throw.
    AddString(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}
