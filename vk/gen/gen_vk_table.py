#!/usr/bin/env python3
"""Writes vk/vk_gen.h and vk/vk_gen.cpp (the host Vulkan dispatch table) and
vk/vk_wrappers.cpp (the guest-callable wrappers of the table's commands).

Usage: gen_vk_table.py <vk.xml> <vulkan_core.h> <output folder>

The table's names are vk/gen/table_names.txt (one command a line, sorted by name).
Every name must be a command of the registry. A slot has the command's own pointer
type when the system header declares it, else PFN_vkVoidFunction: callers of a
command the header lacks cast the slot to a type of their own.

A wrapper reads its arguments from the guest register file: integers, handles and
pointers from x0..x7 and then 8-byte stack slots at sp+0, sp+8, ...; floats from
v0..v7 (low 32 bits). It calls the slot through a prototype of parameter classes
(u64, u32, u16, float): on x86-64 they pass as the real types do, so slots of
commands the system header lacks need no header. An allocator is never read (the
host gets null); a 32-bit result is zero-extended into x0, a void one leaves x0.
Surfaces and swapchains reach the guest as the bridge's own handles: a wrapper turns
one (an argument, a read-only array of them, or a member of a read-only structure,
which is then copied) into the host object's, and answers one the guest destroyed
with the error its kind has (wrap::host_handle); the structure layouts it computes are
checked against the system header where it declares them. A read-only structure whose
next-structure chain (its own, or that of a structure it points to) may hold a structure
with a surface or swapchain is walked first: a bridge handle there refuses the command
(wrap::chains_clear). The acquire and the release of images through info structures
are the bridge's own for its swapchains (BEFORE).

A command the guest calls on an instance, physical device or device (or a queue or
command buffer of one) that does not offer it never reaches its slot: the loader would
call through a null pointer for a command of an extension the device was not created
with. Each wrapper first asks wrap::offered with the kind of object it takes first and
its table index; the table's g_needs says, from the registry, which handle a command
takes first, which core version has it and which extensions add it.
Prints the wrapper counts by result width and the number with an allocator.
"""
import os
import re
import sys
import xml.etree.ElementTree as ET

SCRIPT = "vk/gen/gen_vk_table.py"


# Table commands whose wrappers are written by hand (surfaces, queues, swapchains).
HAND_WRITTEN = {
    "vkAcquireNextImageKHR", "vkCreateSwapchainKHR", "vkDestroySurfaceKHR", "vkDestroySwapchainKHR",
    "vkGetDeviceQueue", "vkGetPhysicalDeviceQueueFamilyProperties", "vkGetPhysicalDeviceQueueFamilyProperties2",
    "vkGetPhysicalDeviceQueueFamilyProperties2KHR",
    "vkGetPhysicalDeviceSurfaceCapabilitiesKHR", "vkGetPhysicalDeviceSurfaceFormatsKHR",
    "vkGetPhysicalDeviceSurfacePresentModesKHR", "vkGetPhysicalDeviceSurfaceSupportKHR", "vkGetSwapchainImagesKHR",
    "vkQueuePresentKHR", "vkWaitForFences",
}

# Generated wrappers whose command the bridge answers itself for some of its own
# swapchains (before any handle is translated; the hook is true when it answered), and
# the device's destruction, which the bridge notes while the device is still there.
BEFORE = {
    "vkAcquireNextImage2KHR": "if (wrap::acquire_bridged(c)) return;",
    "vkReleaseSwapchainImagesEXT": 'if (wrap::release_bridged(c, "vkReleaseSwapchainImagesEXT", f)) return;',
    "vkReleaseSwapchainImagesKHR": 'if (wrap::release_bridged(c, "vkReleaseSwapchainImagesKHR", f)) return;',
    "vkDestroyDevice": "wrap::forget_device(c.x[0]);",
}

# Generated wrappers that also tell the bridge what the host answered (after the call).
AFTER = {
    "vkGetDeviceQueue2": "wrap::note_queue2(c.x[0], c.x[1], c.x[2]);",
}

# Width classes of non-pointer types that are not handles, enumerations or flags.
BASE_CLASS = {
    "uint64_t": "u64", "int64_t": "u64", "size_t": "u64", "VkDeviceSize": "u64", "VkDeviceAddress": "u64",
    "HANDLE": "u64", "uint32_t": "u32", "int32_t": "u32", "int": "u32", "VkBool32": "u32", "VkResult": "u32",
    "VkFlags": "u32", "VkFlags64": "u64", "uint16_t": "u16", "float": "float",
}


def for_vulkan(node):
    api = node.get("api")
    return api is None or "vulkan" in api.split(",")


def read_registry(registry):
    """Command name -> (result type, [(type, name, class source text)]) and the type classes."""
    root = ET.parse(registry).getroot()
    classes = dict(BASE_CLASS)
    for t in root.find("types"):
        if not for_vulkan(t):
            continue
        cat = t.get("category")
        name = t.get("name") or (t.find("name").text if t.find("name") is not None else None)
        if not name:
            continue
        if cat == "handle":
            classes[name] = "u64"
        elif cat == "enum":
            classes[name] = "u32"
        elif cat == "bitmask":
            alias = t.get("alias")
            if alias:
                continue
            base = t.find("type").text
            classes[name] = "u64" if base == "VkFlags64" else "u32"
    # Aliased handles and bitmasks take their target's class.
    for t in root.find("types"):
        alias, name = t.get("alias"), t.get("name")
        if alias and name and t.get("category") in ("handle", "bitmask", "enum"):
            target = alias
            while target not in classes and target:
                nxt = [x for x in root.find("types") if x.get("name") == target and x.get("alias")]
                target = nxt[0].get("alias") if nxt else None
            if target in classes:
                classes[name] = classes[target]
    for e in root.findall("enums"):
        if e.get("name") and e.get("type") in ("enum", "bitmask"):
            classes.setdefault(e.get("name"), "u64" if e.get("bitwidth") == "64" else "u32")
    commands, aliases = {}, {}
    for c in root.find("commands"):
        if not for_vulkan(c):
            continue
        proto = c.find("proto")
        if proto is None:
            aliases[c.get("name")] = c.get("alias")
            continue
        params = []
        for prm in c.findall("param"):
            if not for_vulkan(prm):
                continue
            text = "".join(prm.itertext())
            params.append((prm.find("type").text, prm.find("name").text, text, prm.get("len")))
        commands[proto.find("name").text] = (proto.find("type").text, params)
    for name, target in aliases.items():
        while target in aliases:
            target = aliases[target]
        commands[name] = commands[target]
    structs = {}
    for t in root.find("types"):
        if t.get("category") not in ("struct", "union") or not for_vulkan(t):
            continue
        if t.get("alias"):
            structs.setdefault("@alias", {})[t.get("name")] = t.get("alias")
            continue
        members = []
        for m in t.findall("member"):
            if not for_vulkan(m):
                continue
            name_node = m.find("name")
            array = (name_node.tail or "").strip().startswith("[")
            pointer = "*" in (m.find("type").tail or "")
            members.append((m.find("type").text, name_node.text, pointer, array))
        structs[t.get("name")] = (t.get("category"), members)
    return commands, classes, structs


# The objects whose offers are kept (offers::Kind). Every dispatchable handle of the
# registry counts as the first of these it descends from: a command taking one first
# asks that object's offer, so no wrapper of such a command can skip the check.
OFFERERS = {"VkInstance": "kInstance", "VkPhysicalDevice": "kPhysicalDevice", "VkDevice": "kDevice"}


def read_dispatchable(registry):
    """The dispatchable handles in registry order: [(handle, First value, words for the log,
    the handle whose offers decide)]."""
    root = ET.parse(registry).getroot()
    parents, dispatchable = {}, []
    for t in root.find("types"):
        if t.get("category") != "handle" or t.get("alias") or not for_vulkan(t):
            continue
        name = t.find("name").text
        parents[name] = (t.get("parent") or "").split(",")[0] or None
        if t.find("type").text == "VK_DEFINE_HANDLE":
            dispatchable.append(name)
    out = []
    for name in dispatchable:
        owner = name
        while owner and owner not in OFFERERS:
            owner = parents.get(owner)
        if not owner:
            sys.exit(f"{name}: a dispatchable handle of no instance, physical device or device")
        words = re.findall(r"[A-Z][a-z]+|[A-Z]+(?![a-z])", name[2:])
        spoken = " ".join(w if w.isupper() else w.lower() for w in words)
        out.append((name, "k" + name[2:], spoken, owner))
    return out


def read_needs(registry, names):
    """Command name -> (the VK_MAKE_API_VERSION of the first core version that has it, or
    0; the extensions that add it, in registry order)."""
    root = ET.parse(registry).getroot()
    version, extensions = {}, {}
    for f in root.findall("feature"):
        if not for_vulkan(f):
            continue
        major, minor = (int(x) for x in f.get("number").split("."))
        for r in f.findall("require"):
            for c in r.findall("command"):
                v = (major << 22) | (minor << 12)
                version[c.get("name")] = min(version.get(c.get("name"), v), v)
    for x in root.find("extensions"):
        if "vulkan" not in x.get("supported", "").split(","):
            continue
        for r in x.findall("require"):
            if not for_vulkan(r):
                continue
            for c in r.findall("command"):
                listed = extensions.setdefault(c.get("name"), [])
                if x.get("name") not in listed:
                    listed.append(x.get("name"))
    out = {}
    for n in names:
        if n not in version and n not in extensions:
            sys.exit(f"{n}: neither a core version nor an extension has it")
        out[n] = (version.get(n, 0), extensions.get(n, []))
    return out


# Handles of the bridge's own objects: a wrapper turns them into the host objects'.
OBJECTS = {"VkSurfaceKHR": "kSurface", "VkSwapchainKHR": "kSwapchain"}
SIZES = {"u64": 8, "u32": 4, "u16": 2, "float": 4}


def layout(name, structs, classes):
    """(size, alignment, {member: offset}) of a structure on x86-64."""
    category, members = structs[name]
    if category != "struct":
        sys.exit(f"{name}: no layout rule for a union")
    offset, align, offsets = 0, 1, {}
    for mtype, mname, pointer, array in members:
        if array:
            sys.exit(f"{name}: no layout rule for the array member {mname}")
        if pointer:
            size = a = 8
        elif mtype in structs:
            size, a, _ = layout(mtype, structs, classes)
        elif classes.get(mtype) in SIZES:
            size = a = SIZES[classes[mtype]]
        else:
            sys.exit(f"{name}: no layout rule for member type {mtype}")
        offset = (offset + a - 1) // a * a
        offsets[mname] = offset
        offset += size
        align = max(align, a)
    return (offset + align - 1) // align * align, align, offsets


def object_fields(name, structs):
    """The members of a structure that hold a surface or swapchain: [(member, Object kind)]."""
    if name not in structs or name == "@alias":
        return []
    out = []
    for mtype, mname, pointer, array in structs[name][1]:
        if mtype in OBJECTS and not pointer and not array:
            out.append((mname, "kOldSwapchain" if mname == "oldSwapchain" else OBJECTS[mtype]))
    return out


def chain_links(registry, structs, classes):
    """The structures that extend another and hold a surface or swapchain: {extended
    structure: [(structure, sType name, sType value, member, offset, Object kind)]}."""
    root = ET.parse(registry).getroot()
    values = {}

    def add(enum, number):
        if enum.get("value") is not None:
            values[enum.get("name")] = int(enum.get("value"), 0)
        elif enum.get("offset") is not None:
            v = 1000000000 + (int(enum.get("extnumber") or number) - 1) * 1000 + int(enum.get("offset"))
            values[enum.get("name")] = -v if enum.get("dir") == "-" else v

    for e in root.findall("enums"):
        if e.get("name") == "VkStructureType":
            for v in e.findall("enum"):
                add(v, None)
    for f in root.findall("feature"):
        for v in f.iter("enum"):
            if v.get("extends") == "VkStructureType":
                add(v, None)
    for x in root.find("extensions"):
        for v in x.iter("enum"):
            if v.get("extends") == "VkStructureType":
                add(v, x.get("number"))
    links = {}
    for t in root.find("types"):
        if t.get("category") != "struct" or t.get("alias") or not t.get("structextends") or not for_vulkan(t):
            continue
        fields = object_fields(t.get("name"), structs)
        if not fields:
            continue
        stype = t.find("member").get("values")
        _, _, offsets = layout(t.get("name"), structs, classes)
        for base in t.get("structextends").split(","):
            links.setdefault(base, []).extend(
                (t.get("name"), stype, values[stype], m, offsets[m], k) for m, k in fields)
    return links


def chains(target, structs, classes, links):
    """Where the next-structure chains that may hold a link of `links` hang off a
    structure: [("kOwnChain", None)] for its own, else (the byte offset, the name) of
    the pointer member that names the structure whose chain it is."""
    if target not in structs or structs[target][0] != "struct":
        return []
    out = [("kOwnChain", None)] if target in links else []
    aliases = structs.get("@alias", {})
    for mtype, mname, pointer, array in structs[target][1]:
        member = aliases.get(mtype, mtype)
        if not pointer or mname == "pNext" or member not in structs:
            continue
        if member in links:
            out.append((str(layout(target, structs, classes)[2][mname]), mname))
        if any(p and aliases.get(t, t) in links for t, n, p, a in structs[member][1] if n != "pNext"):
            sys.exit(f"{target}: no rule for a chain two pointers away ({mname})")
    return out


def wrapper(index, name, result, params, classes, structs, declared_structs, links, offered_by):
    """The wrapper of table entry `index`: its C++ text, (result class, has allocator)
    and the checks of the structure layouts it relies on. `offered_by` gives, for each
    dispatchable handle, the offers::Kind whose offer a command taking it first asks."""
    if result == "void":
        rcls = "void"
    else:
        rcls = classes.get(result)
        if rcls not in ("u32", "u64"):
            sys.exit(f"{name}: no width rule for result type {result}")
    kind = {"void": "kVoid", "u64": "kValue", "u32": "kResult" if result == "VkResult" else "kValue"}[rcls]
    gpr, fpr, stack = 0, 0, 0
    types, args, sources, before, checks = [], [], {}, [], []
    allocator = False
    for i, (ptype, pname, text, length) in enumerate(params):
        pointer = "*" in text or "[" in text
        cls = "u64" if pointer else classes.get(ptype)
        if cls is None:
            sys.exit(f"{name}: no width rule for parameter type {ptype}")
        if cls == "float":
            if fpr >= 8:
                sys.exit(f"{name}: more than eight float parameters")
            source = f"flt(c, {fpr})"
            fpr += 1
        elif gpr < 8:
            source = f"c.x[{gpr}]"
            gpr += 1
        else:
            source = f"stk(c, {stack})"
            stack += 1
        if pointer and ptype == "VkAllocationCallbacks":
            allocator = True
            source = "0"
        elif cls in ("u32", "u16"):
            source = f"{cls}({source})"
        sources[pname] = source
        read_only = text.strip().startswith("const")
        count = sources.get(length, "1") if length else "1"
        # A bridge handle in a next-structure chain is not passed on.
        target = structs.get("@alias", {}).get(ptype, ptype)
        if pointer and read_only:
            for via, member in chains(target, structs, classes, links):
                size = layout(target, structs, classes)[0]
                before.append(f'if (!chains_clear(c, {source}, {count}, {size}, {via}, kLinks, "{name}", {kind})) '
                              "return;")
                spelled = [n for n in [target] + [a for a, t in structs.get("@alias", {}).items() if t == target]
                           if n in declared_structs]
                if spelled:
                    checks.append(f"static_assert(sizeof({spelled[0]}) == {size});")
                    if member:
                        checks.append(f"static_assert(offsetof({spelled[0]}, {member}) == {via});")
        # The bridge's surfaces and swapchains become the host's; a stale one answers.
        translated = ptype in OBJECTS or object_fields(structs.get("@alias", {}).get(ptype, ptype), structs)
        if translated and pointer and read_only and length and length not in sources:
            sys.exit(f"{name}: the count {length} of {pname} is not an earlier parameter")
        if ptype in OBJECTS and not pointer:
            before += [f"u64 h{i} = {source};",
                       f'if (!host_handle(c, h{i}, Object::{OBJECTS[ptype]}, "{name}", {kind})) return;']
            source = f"h{i}"
        elif ptype in OBJECTS and read_only:
            before += [f"Copy copy{i};", f"u64 p{i} = {source};",
                       f'if (!host_handles(c, copy{i}, p{i}, {count}, Object::{OBJECTS[ptype]}, "{name}", {kind})) '
                       "return;"]
            source = f"p{i}"
        elif pointer and read_only and object_fields(structs.get("@alias", {}).get(ptype, ptype), structs):
            target = structs.get("@alias", {}).get(ptype, ptype)
            size, _, offsets = layout(target, structs, classes)
            fields = object_fields(target, structs)
            listed = ", ".join(f"{{{offsets[m]}, Object::{k}}}" for m, k in fields)
            before += [f"Copy copy{i};", f"u64 p{i} = {source};",
                       f'if (!host_structs(c, copy{i}, p{i}, {count}, {size}, {{{listed}}}, "{name}", {kind})) return;']
            source = f"p{i}"
            spelled = [n for n in [target] + [a for a, t in structs.get("@alias", {}).items() if t == target]
                       if n in declared_structs]
            if spelled:
                checks.append(f"static_assert(sizeof({spelled[0]}) == {size});")
                checks += [f"static_assert(offsetof({spelled[0]}, {m}) == {offsets[m]});" for m, _ in fields]
        types.append(cls)
        args.append(source)
    fn = f"{rcls} (*)({', '.join(types)})"
    call = f"f({', '.join(args)})"
    body = [f"void w_{name}(CPU& c) {{"]
    if params and params[0][0] in offered_by:
        body.append(f"  if (!offered(c, {offered_by[params[0][0]]}, {index}, {kind})) [[unlikely]] return;")
    body += [f"  auto f = slot<{fn}>(p_{name});",
            f'  if (!f) [[unlikely]] return absent(c, "{name}", {kind});']
    if name in BEFORE:
        body.append("  " + BEFORE[name])
    body += ["  " + line for line in before]
    body.append(f"  {call};" if rcls == "void" else f"  c.x[0] = {call};")
    if name in AFTER:
        body.append("  " + AFTER[name])
    body.append("}")
    return "\n".join(body), rcls, allocator, checks


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    registry, header, out = sys.argv[1:]
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "table_names.txt")) as f:
        names = [line.strip() for line in f if line.strip()]
    if names != sorted(names) or len(set(names)) != len(names):
        sys.exit("table_names.txt must be sorted by name without repeats")

    commands = set()
    for c in ET.parse(registry).getroot().find("commands"):
        proto = c.find("proto")
        commands.add(proto.find("name").text if proto is not None else c.get("name"))
    unknown = [n for n in names if n not in commands]
    if unknown:
        sys.exit("not in the registry: " + " ".join(unknown))

    with open(header) as f:
        header_text = f.read()
    declared = set(re.findall(r"\(VKAPI_PTR \*PFN_(vk\w+)\)", header_text))
    declared_structs = set(re.findall(r"typedef struct (Vk\w+) \{", header_text))
    declared_structs |= set(re.findall(r"typedef Vk\w+ (Vk\w+);", header_text))

    def pfn(name):
        return "PFN_" + name if name in declared else "PFN_vkVoidFunction"

    dispatchable = read_dispatchable(registry)
    first_of = {h: v for h, v, _, _ in dispatchable}
    offered_by = {h: OFFERERS[owner] for h, _, _, owner in dispatchable}
    head = [f"// Generated by {SCRIPT} from the Vulkan registry; do not edit.",
            "// The host Vulkan dispatch table: one pointer per command, filled by name.",
            "#pragma once",
            "#include <cstdint>",
            "",
            "#include <vulkan/vulkan_core.h>",
            "",
            "namespace nx::vk {",
            "",
            "struct Entry {",
            "  const char* name;",
            "  void* slot;  // address of the command's pointer",
            "};",
            "",
            f"inline constexpr std::uint64_t g_entry_count = {len(names)};",
            "extern const Entry g_entries[g_entry_count];",
            "",
            "// The dispatchable handle a command takes first, one value for each of the registry's:",
            "// its object's offer decides whether a guest call of it reaches the host (kOther: none",
            "// is checked).",
            f"enum class First : std::uint8_t {{ kOther, {', '.join(v for _, v, _, _ in dispatchable)} }};",
            "",
            "// Each First value's name in log lines, and the instance, physical device or device",
            "// whose offers count for it.",
            "struct FirstInfo {",
            "  const char* name;",
            "  First offerer;",
            "};",
            "inline constexpr FirstInfo g_first[] = {",
            '    {"object", First::kOther},',
            ] + [f'    {{"{spoken}", First::{first_of[owner]}}},' for _, _, spoken, owner in dispatchable] + [
            "};",
            "",
            "// What the registry says a command needs, entry by entry as g_entries: the first",
            "// core version that has it (VK_MAKE_API_VERSION, 0 for none) and the extensions that",
            "// add it, separated by spaces.",
            "struct Needs {",
            "  First first;",
            "  std::uint32_t version;",
            "  const char* extensions;",
            "};",
            "extern const Needs g_needs[g_entry_count];",
            ""]
    head += [f"extern {pfn(n)} p_{n};" for n in names]
    head += ["", "}  // namespace nx::vk", ""]

    body = [f"// Generated by {SCRIPT} from the Vulkan registry; do not edit.",
            '#include "vk/vk_gen.h"',
            "",
            "namespace nx::vk {",
            ""]
    body += [f"{pfn(n)} p_{n} = nullptr;" for n in names]
    body += ["", "const Entry g_entries[g_entry_count] = {"]
    body += [f'    {{"{n}", &p_{n}}},' for n in names]
    commands, classes, structs = read_registry(registry)
    needs = read_needs(registry, names)
    body += ["};", "", "const Needs g_needs[g_entry_count] = {"]
    for n in names:
        first = first_of.get(commands[n][1][0][0], "kOther") if commands[n][1] else "kOther"
        version, extensions = needs[n]
        spelled = f"VK_MAKE_API_VERSION(0, {version >> 22}, {(version >> 12) & 0x3FF}, 0)" if version else "0"
        body.append(f'    {{First::{first}, {spelled}, "{" ".join(extensions)}"}},  // {n}')
    body += ["};", "", "}  // namespace nx::vk", ""]

    links = chain_links(registry, structs, classes)
    link_list = sorted({(n, st, v, m, off, k) for entries in links.values() for n, st, v, m, off, k in entries})
    link_checks = []
    for n, st, v, m, off, k in link_list:
        if n in declared_structs:
            link_checks += [f"static_assert({st} == {v});", f"static_assert(offsetof({n}, {m}) == {off});"]
    wrapped = [n for n in names if n not in HAND_WRITTEN]
    missing_hand = HAND_WRITTEN - set(names)
    if missing_hand:
        sys.exit("hand-written wrappers outside the table: " + " ".join(sorted(missing_hand)))
    wrappers, counts, allocators, checks = [], {"void": 0, "u32": 0, "u64": 0}, 0, []
    index = {n: i for i, n in enumerate(names)}
    for n in wrapped:
        result, params = commands[n]
        text, rcls, allocator, wrapper_checks = wrapper(index[n], n, result, params, classes, structs,
                                                        declared_structs, links, offered_by)
        checks += [c for c in wrapper_checks if c not in checks]
        wrappers.append(text)
        counts[rcls] += 1
        allocators += allocator
    wrap = [f"// Generated by {SCRIPT} from the Vulkan registry; do not edit.",
            "// The guest-callable wrappers of the dispatch table's commands, registered by name.",
            "#include <cstddef>",
            "",
            '#include "runtime/hle.h"',
            '#include "vk/vk_gen.h"',
            '#include "vk/vk_wrap.h"',
            "",
            "namespace nx::vk {",
            "namespace {",
            "",
            "using wrap::absent;",
            "using wrap::chains_clear;",
            "using wrap::Copy;",
            "using wrap::flt;",
            "using wrap::host_handle;",
            "using wrap::host_handles;",
            "using wrap::host_structs;",
            "using wrap::kOwnChain;",
            "using wrap::Object;",
            "using wrap::offered;",
            "using wrap::slot;",
            "using wrap::stk;",
            "using enum wrap::Absent;",
            "using enum offers::Kind;",
            "",
            "// The structures that extend another and hold a surface or swapchain.",
            "constexpr wrap::Link kLinks[] = {",
            ]
    wrap += [f"    {{{v}, {off}, Object::{k}}},  // {n}::{m}" for n, st, v, m, off, k in link_list]
    wrap += ["};",
            "",
            "// The structure types and layouts the wrappers rely on.",
            ]
    wrap += link_checks + checks + [""]
    wrap += [w + "\n" for w in wrappers]
    wrap += ["const HleRegistrar g_registrations[] = {"]
    wrap += [f'    {{"{n}", hle_fn<w_{n}>}},' for n in wrapped]
    wrap += ["};", "", "}  // namespace", "}  // namespace nx::vk", ""]

    with open(os.path.join(out, "vk_wrappers.cpp"), "w") as f:
        f.write("\n".join(wrap))
    print(f"{len(wrapped)} wrappers: {counts['void']} void, {counts['u32']} 32-bit, {counts['u64']} 64-bit, "
          f"{allocators} with an allocator")

    with open(os.path.join(out, "vk_gen.h"), "w") as f:
        f.write("\n".join(head))
    with open(os.path.join(out, "vk_gen.cpp"), "w") as f:
        f.write("\n".join(body))


if __name__ == "__main__":
    main()
