// Rewrites the LV2 bundle's dsp.ttl, run after the framework has written it: the choice parameters'
// scale points, float literals for every number on a float parameter, and the plug-in's own record.
//
// Scale points. The framework gives each choice's scale point its normalised value
// (0, 1/3, 2/3, 1) while the parameter's range, default and every value the host sends or receives
// are choice indices (0 to 3); a host's generic control then shows the labels at the wrong values.
// Each scale point gets its index instead. The table is the reference: a parameter block whose range,
// default or labels differ from it fails the build rather than being patched blindly.
//
// Float literals. The framework writes whole numbers as integer literals ("lv2:maximum 1"), which a
// validator rejects on a parameter whose range is atom:Float; they get a decimal point ("1.0").
//
// The plug-in record. The framework writes the maintainer's homepage and mail even when there are none
// ("foaf:homepage <>"), and no license: the empty fields are left out (the homepage field carries the
// license's page for the VST3 factory info, no maintainer's homepage), and doap:license is added.
//
// Running it again on its own output changes nothing.
//
// Usage: korvane-lv2-ttl path/to/dsp.ttl

#include "Parameters.h"

#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace
{

constexpr const char* licenseUri = "http://spdx.org/licenses/GPL-3.0-or-later";

// The text after `key` up to the next " ;", "\t;" or end of line, searched within [from, to).
bool valueAfter(const std::string& ttl, const std::string& key, std::size_t from, std::size_t to, std::string& value)
{
    const auto at = ttl.find(key, from);
    if (at == std::string::npos || at >= to)
        return false;
    const auto start = at + key.size();
    const auto end = ttl.find_first_of(" \t;\n", start);
    value = ttl.substr(start, end - start);
    return true;
}

// True when `text` is a number equal to `expected` ("2" and "2.0" both are).
bool isNumber(const std::string& text, double expected)
{
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    return !text.empty() && end == text.c_str() + text.size() && value == expected;
}

bool fail(const std::string& why)
{
    std::cerr << "korvane-lv2-ttl: " << why << '\n';
    return false;
}

// Rewrites one choice parameter's scale points in place; false (with a message) when its block does
// not match the table.
bool rewrite(std::string& ttl, const kv::ParamSpec& paramSpec)
{
    const std::string id = paramSpec.id;
    const auto begin = ttl.find("\nplug:" + id + "\n");
    if (begin == std::string::npos)
        return fail(id + ": no parameter block");
    auto end = ttl.find("\n\n", begin + 1);
    if (end == std::string::npos)
        end = ttl.size();

    const auto names = kv::choiceNames(paramSpec);
    const auto last = static_cast<double>(names.size() - 1);
    std::string minimum, maximum, defaultText;
    if (!valueAfter(ttl, "lv2:minimum ", begin, end, minimum) || !isNumber(minimum, 0.0))
        return fail(id + ": lv2:minimum is \"" + minimum + "\", not 0");
    if (!valueAfter(ttl, "lv2:maximum ", begin, end, maximum) || !isNumber(maximum, last))
        return fail(id + ": lv2:maximum is \"" + maximum + "\", not " + std::to_string(names.size() - 1));
    if (!valueAfter(ttl, "lv2:default ", begin, end, defaultText)
        || !isNumber(defaultText, static_cast<int>(paramSpec.defaultValue)))
        return fail(id + ": lv2:default is \"" + defaultText + "\", not the default index");

    std::size_t at = ttl.find("lv2:scalePoint", begin);
    if (at == std::string::npos || at >= end)
        return fail(id + ": no scale points");
    for (std::size_t k = 0; k < names.size(); ++k)
    {
        const std::string label = "rdfs:label \"" + names[k] + "\" ;";
        const auto labelAt = ttl.find("rdfs:label \"", at);
        if (labelAt == std::string::npos || labelAt >= end || ttl.compare(labelAt, label.size(), label) != 0)
            return fail(id + ": scale point " + std::to_string(k) + " is not labelled \"" + names[k] + "\"");
        const std::string key = "rdf:value ";
        const auto valueAt = ttl.find(key, labelAt);
        const auto valueEnd = valueAt == std::string::npos ? valueAt : ttl.find(" ;", valueAt);
        if (valueEnd == std::string::npos || valueEnd >= end)
            return fail(id + ": scale point " + std::to_string(k) + " has no value");
        const auto start = valueAt + key.size();
        const auto index = std::to_string(k) + ".0";
        ttl.replace(start, valueEnd - start, index);
        end += index.size() - (valueEnd - start);
        at = start;
    }
    if (ttl.find("rdfs:label \"", at) < end)
        return fail(id + ": more scale points than the table's " + std::to_string(names.size()) + " choices");
    return true;
}

// An integer literal ("-1", "18000"): the framework's form of a whole number.
bool isIntegerLiteral(const std::string& text)
{
    const std::size_t first = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    return text.size() > first && text.find_first_not_of("0123456789", first) == std::string::npos;
}

// Gives every number after these keys a decimal point in each block whose range is atom:Float.
void writeFloatLiterals(std::string& ttl)
{
    static const char* const keys[] = { "lv2:default ", "lv2:minimum ", "lv2:maximum ", "rdf:value " };
    for (std::size_t begin = 0; begin < ttl.size();)
    {
        auto end = ttl.find("\n\n", begin + 1);
        if (end == std::string::npos)
            end = ttl.size();
        const auto range = ttl.find("rdfs:range atom:Float", begin);
        if (range != std::string::npos && range < end)
        {
            for (const char* key : keys)
            {
                for (auto at = ttl.find(key, begin); at != std::string::npos && at < end; at = ttl.find(key, at + 1))
                {
                    const auto start = at + std::string(key).size();
                    const auto stop = ttl.find_first_of(" \t;\n", start);
                    if (stop != std::string::npos && isIntegerLiteral(ttl.substr(start, stop - start)))
                    {
                        ttl.insert(stop, ".0");
                        end += 2;
                    }
                }
            }
        }
        begin = end + 1;
    }
}

bool eraseLine(std::string& ttl, const std::string& line, std::size_t from)
{
    const auto at = ttl.find(line, from);
    if (at == std::string::npos)
        return false;
    ttl.erase(at, line.size());
    return true;
}

// The plug-in's record: no empty maintainer fields, and the license.
bool writePluginRecord(std::string& ttl)
{
    const auto begin = ttl.find("\n<" JucePlugin_LV2URI ">\n");
    if (begin == std::string::npos)
        return fail("no plug-in record for " JucePlugin_LV2URI);
    const auto homepage = ttl.find("\t\tfoaf:homepage <", begin);
    if (homepage != std::string::npos)
        ttl.erase(homepage, ttl.find('\n', homepage) + 1 - homepage);
    eraseLine(ttl, "\t\tfoaf:mbox <> ;\n", begin);
    if (ttl.find("\tdoap:license ", begin) == std::string::npos)
    {
        const std::string after = "\tdoap:description ";
        const auto at = ttl.find(after, begin);
        if (at == std::string::npos)
            return fail("the plug-in record has no doap:description");
        ttl.insert(ttl.find('\n', at) + 1, std::string("\tdoap:license <") + licenseUri + "> ;\n");
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: korvane-lv2-ttl path/to/dsp.ttl\n";
        return 2;
    }
    const std::string path = argv[1];
    std::string ttl;
    {
        std::ifstream in(path, std::ios::binary);
        if (!in)
        {
            fail("cannot read " + path);
            return 1;
        }
        std::ostringstream text;
        text << in.rdbuf();
        ttl = "\n" + text.str(); // every block, the first too, starts after a line break
    }

    const std::string before = ttl;
    for (const auto& paramSpec : kv::specs)
        if (kv::isChoice(paramSpec) && !rewrite(ttl, paramSpec))
            return 1;
    writeFloatLiterals(ttl);
    if (!writePluginRecord(ttl))
        return 1;
    if (ttl == before)
        return 0;

    // Written beside the original and renamed over it, so a failed write leaves the old file whole.
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << ttl.substr(1);
        if (!out.flush())
        {
            fail("cannot write " + temporary);
            return 1;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0)
    {
        fail("cannot replace " + path);
        return 1;
    }
    return 0;
}
