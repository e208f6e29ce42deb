package main

import (
	"encoding/json"
	"flag"
	"fmt"
	"io"
	"os"
	"regexp"
	"sort"
	"strconv"
	"strings"
	"time"
)

// sing-box decodes its configuration strictly: in every typed object an unknown field, or a
// value of the wrong JSON type, fails the whole file. The tables below are sing-box's option
// definitions (1.14 line) for the objects the template writes.
//
// A field's type is one of: "string", "bool", "int", "port" (0 to 65535), "duration" (a text
// such as "30s"), "uuid", "strings" (a text or a list of texts), "ints" (a number or a list),
// "port ranges" (texts "from:to"), "headers" (texts or lists of texts by name), "object" (not
// looked into), the name of an object kind of this table, "[]kind" (a list of such objects),
// or alternatives joined by "|".
type fieldSet map[string]string

// The kinds whose fields depend on a member: the member, and its value when absent.
var typedKinds = map[string][2]string{
	"outbound":   {"type", ""},
	"inbound":    {"type", ""},
	"dns server": {"type", ""},
	"transport":  {"type", ""},
	"rule set":   {"type", ""},
	"route rule": {"action", "route"},
	"dns rule":   {"action", "route"},
}

var (
	dialerFields = fieldSet{
		"detour": "string", "bind_interface": "string", "inet4_bind_address": "string",
		"inet6_bind_address": "string", "bind_address_no_port": "bool", "protect_path": "string",
		"routing_mark": "int|string", "reuse_addr": "bool", "netns": "string", "connect_timeout": "duration",
		"tcp_fast_open": "bool", "tcp_multi_path": "bool", "disable_tcp_keep_alive": "bool",
		"tcp_keep_alive": "duration", "tcp_keep_alive_interval": "duration", "udp_fragment": "bool",
		"domain_resolver": "string|domain resolver", "network_strategy": "string",
		"network_type": "strings", "fallback_network_type": "strings", "fallback_delay": "duration",
	}
	serverFields = fieldSet{"server": "string", "server_port": "port"}
	listenFields = fieldSet{
		"listen": "string", "listen_port": "port", "bind_interface": "string", "routing_mark": "int|string",
		"reuse_addr": "bool", "netns": "string", "tcp_fast_open": "bool", "tcp_multi_path": "bool",
		"udp_fragment": "bool", "udp_timeout": "duration", "detour": "string",
	}
	ruleMatchFields = fieldSet{
		"type": "string", "inbound": "strings", "ip_version": "int", "network": "strings", "auth_user": "strings",
		"protocol": "strings", "client": "strings", "domain": "strings", "domain_suffix": "strings",
		"domain_keyword": "strings", "domain_regex": "strings", "source_ip_cidr": "strings",
		"source_ip_is_private": "bool", "ip_cidr": "strings", "ip_is_private": "bool", "source_port": "ints",
		"source_port_range": "strings", "port": "ints", "port_range": "strings", "process_name": "strings",
		"process_path": "strings", "process_path_regex": "strings", "package_name": "strings", "user": "strings",
		"user_id": "ints", "clash_mode": "string", "network_type": "strings", "network_is_expensive": "bool",
		"network_is_constrained": "bool", "wifi_ssid": "strings", "wifi_bssid": "strings", "rule_set": "strings",
		"rule_set_ip_cidr_match_source": "bool", "invert": "bool",
	}
	dnsMatchFields = merge(ruleMatchFields, fieldSet{
		"query_type": "strings", "outbound": "strings", "ip_accept_any": "bool", "rule_set_ip_cidr_accept_empty": "bool",
	})
	routeOptionFields = fieldSet{
		"override_address": "string", "override_port": "port", "network_strategy": "string",
		"network_type": "strings", "fallback_network_type": "strings", "fallback_delay": "duration",
		"udp_disable_domain_unmapping": "bool", "udp_connect": "bool", "udp_timeout": "duration",
		"tls_fragment": "bool", "tls_fragment_fallback_delay": "duration", "tls_record_fragment": "bool",
	}
	resolveFields = fieldSet{
		"server": "string", "strategy": "string", "disable_cache": "bool", "rewrite_ttl": "int", "client_subnet": "string",
	}
	rejectFields = fieldSet{"action": "string", "method": "string", "no_drop": "bool"}
	nodeFields   = merge(dialerFields, serverFields)
)

var singboxKinds = map[string]fieldSet{
	"options": {
		"$schema": "string", "log": "log", "dns": "dns", "ntp": "object", "certificate": "object",
		"endpoints": "[]object", "inbounds": "[]inbound", "outbounds": "[]outbound", "route": "route",
		"services": "[]object", "experimental": "experimental",
	},
	"log":          {"disabled": "bool", "level": "string", "output": "string", "timestamp": "bool"},
	"experimental": {"cache_file": "cache file", "clash_api": "clash api", "v2ray_api": "object", "debug": "object"},
	"cache file": {
		"enabled": "bool", "path": "string", "cache_id": "string", "store_fakeip": "bool", "store_rdrc": "bool",
		"rdrc_timeout": "duration",
	},
	"clash api": {
		"external_controller": "string", "external_ui": "string", "external_ui_download_url": "string",
		"external_ui_download_detour": "string", "secret": "string", "default_mode": "string",
		"access_control_allow_origin": "strings", "access_control_allow_private_network": "bool",
	},
	"dns": {
		"servers": "[]dns server", "rules": "[]dns rule", "final": "string", "strategy": "string",
		"disable_cache": "bool", "disable_expire": "bool", "independent_cache": "bool", "cache_capacity": "int",
		"reverse_mapping": "bool", "client_subnet": "string",
	},
	"dns server":        {"type": "string", "tag": "string"},
	"dns server/https":  merge(dialerFields, fieldSet{"server": "string", "server_port": "port", "path": "string", "headers": "headers", "tls": "tls"}),
	"dns server/fakeip": {"inet4_range": "string", "inet6_range": "string"},
	"dns rule":          {},
	"dns rule/route":    merge(dnsMatchFields, resolveFields, fieldSet{"action": "string"}),
	"dns rule/route-options": merge(dnsMatchFields, fieldSet{
		"action": "string", "disable_cache": "bool", "rewrite_ttl": "int", "client_subnet": "string",
	}),
	"dns rule/reject":     merge(dnsMatchFields, rejectFields),
	"dns rule/predefined": merge(dnsMatchFields, fieldSet{"action": "string", "rcode": "string", "answer": "strings", "ns": "strings", "extra": "strings"}),
	"domain resolver":     resolveFields,

	"inbound": {"type": "string", "tag": "string"},
	"inbound/tun": {
		"interface_name": "string", "mtu": "int", "address": "strings", "auto_route": "bool",
		"iproute2_table_index": "int", "iproute2_rule_index": "int", "auto_redirect": "bool",
		"auto_redirect_input_mark": "int|string", "auto_redirect_output_mark": "int|string", "strict_route": "bool",
		"route_address": "strings", "route_exclude_address": "strings", "route_address_set": "strings",
		"route_exclude_address_set": "strings", "endpoint_independent_nat": "bool", "udp_timeout": "duration",
		"stack": "string", "include_interface": "strings", "exclude_interface": "strings", "include_uid": "ints",
		"include_uid_range": "strings", "exclude_uid": "ints", "exclude_uid_range": "strings",
		"include_android_user": "ints", "include_package": "strings", "exclude_package": "strings", "platform": "object",
	},
	"inbound/mixed": merge(listenFields, fieldSet{"users": "[]object", "set_system_proxy": "bool"}),

	"outbound":          {"type": "string", "tag": "string"},
	"outbound/direct":   dialerFields,
	"outbound/selector": {"outbounds": "[]string", "default": "string", "interrupt_exist_connections": "bool"},
	"outbound/urltest": {
		"outbounds": "[]string", "url": "string", "interval": "duration", "tolerance": "int",
		"idle_timeout": "duration", "interrupt_exist_connections": "bool",
	},
	"outbound/shadowsocks": merge(nodeFields, fieldSet{
		"method": "string", "password": "string", "plugin": "string", "plugin_opts": "string",
		"network": "string", "udp_over_tcp": "bool|object", "multiplex": "multiplex",
	}),
	"outbound/vmess": merge(nodeFields, fieldSet{
		"uuid": "string", "security": "string", "alter_id": "int", "global_padding": "bool",
		"authenticated_length": "bool", "network": "string", "packet_encoding": "string",
		"multiplex": "multiplex", "transport": "transport", "tls": "tls",
	}),
	"outbound/trojan": merge(nodeFields, fieldSet{
		"password": "string", "network": "string", "multiplex": "multiplex", "transport": "transport", "tls": "tls",
	}),
	"outbound/vless": merge(nodeFields, fieldSet{
		"uuid": "string", "flow": "string", "network": "string", "multiplex": "multiplex",
		"transport": "transport", "packet_encoding": "string", "tls": "tls",
	}),
	"outbound/hysteria2": merge(nodeFields, fieldSet{
		"server_ports": "port ranges", "hop_interval": "duration", "up_mbps": "int", "down_mbps": "int",
		"obfs": "hysteria2 obfs", "password": "string", "network": "string", "tls": "tls",
	}),
	"outbound/tuic": merge(nodeFields, fieldSet{
		"uuid": "uuid", "password": "string", "congestion_control": "string", "udp_relay_mode": "string",
		"udp_over_stream": "bool", "zero_rtt_handshake": "bool", "heartbeat": "duration", "network": "string", "tls": "tls",
	}),
	"outbound/anytls": merge(nodeFields, fieldSet{
		"password": "string", "idle_session_check_interval": "duration", "idle_session_timeout": "duration",
		"min_idle_session": "int", "tls": "tls",
	}),
	"tls": {
		"enabled": "bool", "disable_sni": "bool", "server_name": "string", "insecure": "bool", "alpn": "strings",
		"min_version": "string", "max_version": "string", "cipher_suites": "strings", "certificate": "strings",
		"certificate_path": "string", "fragment": "bool", "fragment_fallback_delay": "duration",
		"record_fragment": "bool", "ech": "ech", "utls": "utls", "reality": "reality",
	},
	"utls":           {"enabled": "bool", "fingerprint": "string"},
	"reality":        {"enabled": "bool", "public_key": "string", "short_id": "string"},
	"ech":            {"enabled": "bool", "config": "strings", "config_path": "string", "query_server_name": "string"},
	"hysteria2 obfs": {"type": "string", "password": "string"},
	"multiplex": {
		"enabled": "bool", "protocol": "string", "max_connections": "int", "min_streams": "int",
		"max_streams": "int", "padding": "bool", "brutal": "object",
	},
	"transport":    {"type": "string"},
	"transport/ws": {"path": "string", "headers": "headers", "max_early_data": "int", "early_data_header_name": "string"},
	"transport/grpc": {
		"service_name": "string", "idle_timeout": "duration", "ping_timeout": "duration", "permit_without_stream": "bool",
	},

	"route": {
		"rules": "[]route rule", "rule_set": "[]rule set", "final": "string", "find_process": "bool",
		"auto_detect_interface": "bool", "override_android_vpn": "bool", "default_interface": "string",
		"default_mark": "int|string", "default_domain_resolver": "string|domain resolver",
		"default_network_strategy": "string", "default_network_type": "strings",
		"default_fallback_network_type": "strings", "default_fallback_delay": "duration",
	},
	"route rule":               {},
	"route rule/route":         merge(ruleMatchFields, routeOptionFields, fieldSet{"action": "string", "outbound": "string"}),
	"route rule/route-options": merge(ruleMatchFields, routeOptionFields, fieldSet{"action": "string"}),
	"route rule/reject":        merge(ruleMatchFields, rejectFields),
	"route rule/hijack-dns":    merge(ruleMatchFields, fieldSet{"action": "string"}),
	"route rule/sniff":         merge(ruleMatchFields, fieldSet{"action": "string", "sniffer": "strings", "timeout": "duration"}),
	"route rule/resolve":       merge(ruleMatchFields, resolveFields, fieldSet{"action": "string"}),
	"rule set":                 {"type": "string", "tag": "string"},
	"rule set/remote":          {"format": "string", "url": "string", "download_detour": "string", "update_interval": "duration"},
	"rule set/local":           {"format": "string", "path": "string"},
	"rule set/inline":          {"rules": "[]object"},
}

// The forms the template writes for each node outbound type, each to be seen in an outbound
// that passes: the member paths it must carry ("!" a path it must not carry; a typed member
// is named with its type, "transport=ws").
var singboxForms = map[string][]string{
	"shadowsocks": {"method password"},
	"vmess": {"!transport !tls", "!transport tls", "transport=ws transport.headers tls.insecure tls.utls",
		"transport=grpc tls"},
	"trojan": {"!transport tls", "transport=ws transport.headers tls.insecure tls.utls", "transport=grpc tls"},
	"vless": {"!transport tls", "transport=ws transport.headers tls.insecure tls.utls", "transport=grpc tls",
		"!transport flow tls.reality.short_id tls.utls", "!transport tls.reality !tls.reality.short_id",
		"transport=ws tls.reality tls.insecure", "transport=grpc tls.reality"},
	"hysteria2": {"obfs server_ports hop_interval tls.insecure", "!obfs !server_ports !hop_interval tls"},
	"tuic": {"zero_rtt_handshake udp_relay_mode congestion_control tls.disable_sni tls.alpn tls.insecure",
		"!zero_rtt_handshake !tls.disable_sni tls.alpn"},
	"anytls": {"password tls"},
}

func merge(sets ...fieldSet) fieldSet {
	out := fieldSet{}
	for _, s := range sets {
		for k, v := range s {
			out[k] = v
		}
	}
	return out
}

const canonicalUUID = `[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}`

var (
	portRange = regexp.MustCompile(`^([0-9]+):([0-9]+)$`)
	// The texts sing-box reads a UUID from: canonical, in braces, as a URN, or 32 hex digits.
	uuidText   = regexp.MustCompile(`^(` + canonicalUUID + `|\{` + canonicalUUID + `\}|urn:uuid:` + canonicalUUID + `|[0-9a-fA-F]{32})$`)
	groupTypes = map[string]bool{"selector": true, "urltest": true, "direct": true}
)

func jsonType(v interface{}) string {
	switch x := v.(type) {
	case nil:
		return "null"
	case string:
		return "text " + strconv.Quote(clip(x))
	case bool:
		return "boolean"
	case json.Number:
		return "number " + x.String()
	case []interface{}:
		return "list"
	}
	return "object"
}

// checkValue checks one value against a field type, naming each problem by its path.
func checkValue(path, typ string, v interface{}) []string {
	if alternatives := strings.Split(typ, "|"); len(alternatives) > 1 {
		for _, alt := range alternatives {
			if problems := checkValue(path, alt, v); len(problems) == 0 {
				return nil
			}
		}
		if _, isObject := v.(map[string]interface{}); isObject { // an object kind comes last: its problems
			return checkValue(path, alternatives[len(alternatives)-1], v)
		}
		return []string{fmt.Sprintf("%s: want %s, got %s", path, strings.Join(alternatives, " or "), jsonType(v))}
	}
	bad := func(what string) []string {
		return []string{fmt.Sprintf("%s: want %s, got %s", path, what, jsonType(v))}
	}
	s, isText := v.(string)
	n, isNumber := v.(json.Number)
	list, isList := v.([]interface{})
	switch typ {
	case "string":
		if !isText {
			return bad("a text")
		}
	case "bool":
		if _, ok := v.(bool); !ok {
			return bad("a boolean")
		}
	case "int", "port":
		i, err := n.Int64()
		if !isNumber || err != nil || (typ == "port" && (i < 0 || i > 65535)) {
			return bad("a whole number" + map[bool]string{true: " from 0 to 65535"}[typ == "port"])
		}
	case "duration":
		if _, err := time.ParseDuration(s); !isText || err != nil {
			return bad(`a duration text such as "30s"`)
		}
	case "uuid":
		if !isText || !uuidText.MatchString(s) {
			return bad("a UUID")
		}
	case "strings", "ints", "port ranges":
		item := map[string]string{"strings": "string", "ints": "int", "port ranges": "port range"}[typ]
		if !isList {
			return checkValue(path, item, v)
		}
		var problems []string
		for i, e := range list {
			problems = append(problems, checkValue(fmt.Sprintf("%s[%d]", path, i), item, e)...)
		}
		return problems
	case "port range":
		m := portRange.FindStringSubmatch(s)
		if !isText || m == nil {
			return bad(`a port range "from:to"`)
		}
		from, _ := strconv.Atoi(m[1])
		to, _ := strconv.Atoi(m[2])
		if from > to || to > 65535 {
			return bad(`a port range "from:to" within 0 to 65535`)
		}
	case "headers":
		obj, ok := v.(map[string]interface{})
		if !ok {
			return bad("an object of headers")
		}
		var problems []string
		for _, k := range sortedKeys(obj) {
			problems = append(problems, checkValue(path+"."+k, "strings", obj[k])...)
		}
		return problems
	case "object":
		if _, ok := v.(map[string]interface{}); !ok {
			return bad("an object")
		}
	default:
		if kind := strings.TrimPrefix(typ, "[]"); kind != typ {
			if !isList {
				return bad("a list")
			}
			var problems []string
			for i, e := range list {
				problems = append(problems, checkValue(fmt.Sprintf("%s[%d]", path, i), kind, e)...)
			}
			return problems
		}
		return checkObject(path, typ, v)
	}
	return nil
}

// checkObject checks an object of one kind: every member known, of its type.
func checkObject(path, kind string, v interface{}) []string {
	obj, ok := v.(map[string]interface{})
	if !ok {
		return []string{fmt.Sprintf("%s: want an object (%s), got %s", path, kind, jsonType(v))}
	}
	fields, known := singboxKinds[kind]
	if !known {
		return []string{fmt.Sprintf("%s: the checker knows no object kind %q", path, kind)}
	}
	if typed, ok := typedKinds[kind]; ok {
		key, fallback := typed[0], typed[1]
		name, _ := obj[key].(string)
		if name == "" {
			name = fallback
		}
		specific, known := singboxKinds[kind+"/"+name]
		if !known {
			return []string{fmt.Sprintf("%s: unknown %s %s %q", path, kind, key, name)}
		}
		fields, kind = merge(fields, specific), kind+" "+name
	}
	var problems []string
	for _, k := range sortedKeys(obj) {
		typ, ok := fields[k]
		if !ok {
			problems = append(problems, fmt.Sprintf("%s: json: unknown field %q (%s)", path, k, kind))
			continue
		}
		problems = append(problems, checkValue(strings.TrimPrefix(path+"."+k, "."), typ, obj[k])...)
	}
	return problems
}

func sortedKeys(obj map[string]interface{}) []string {
	keys := make([]string, 0, len(obj))
	for k := range obj {
		keys = append(keys, k)
	}
	sort.Strings(keys)
	return keys
}

// parseSingbox strips the comment line and reads the rest as one JSON value.
func parseSingbox(out string) (map[string]interface{}, error) {
	first, doc, _ := strings.Cut(out, "\n")
	if !strings.HasPrefix(first, "//") {
		return nil, fmt.Errorf("the first line is not a comment line: %q", clip(first))
	}
	dec := json.NewDecoder(strings.NewReader(doc))
	dec.UseNumber()
	var v interface{}
	if err := dec.Decode(&v); err != nil {
		return nil, fmt.Errorf("not JSON after the comment line: %v", err)
	}
	if _, err := dec.Token(); err != io.EOF {
		return nil, fmt.Errorf("text after the JSON object")
	}
	obj, ok := v.(map[string]interface{})
	if !ok {
		return nil, fmt.Errorf("not a JSON object after the comment line")
	}
	return obj, nil
}

// Reading helpers for the references: absent or mistyped members read as empty.
func member(v interface{}, path ...string) interface{} {
	for _, p := range path {
		obj, _ := v.(map[string]interface{})
		v = obj[p]
	}
	return v
}

func items(v interface{}) []interface{} {
	list, _ := v.([]interface{})
	return list
}

func texts(v interface{}) []string { // a text or a list of texts
	if s, ok := v.(string); ok {
		return []string{s}
	}
	var out []string
	for _, e := range items(v) {
		if s, ok := e.(string); ok {
			out = append(out, s)
		}
	}
	return out
}

// singboxReferences checks what sing-box resolves when it starts: unique tags, and every
// outbound, DNS server and rule set named somewhere exists.
func singboxReferences(doc map[string]interface{}) []string {
	var problems []string
	tagSet := func(what string, list []interface{}) map[string]bool {
		set := map[string]bool{}
		for i, e := range list {
			tag, _ := member(e, "tag").(string)
			if set[tag] {
				problems = append(problems, fmt.Sprintf("%s[%d]: duplicate tag %q", what, i, tag))
			}
			set[tag] = true
		}
		return set
	}
	outbounds := tagSet("outbounds", items(doc["outbounds"]))
	servers := tagSet("dns.servers", items(member(doc, "dns", "servers")))
	ruleSets := tagSet("route.rule_set", items(member(doc, "route", "rule_set")))
	refer := func(where string, names []string, set map[string]bool, what string) {
		for _, name := range names {
			if !set[name] {
				problems = append(problems, fmt.Sprintf("%s: %s %q not found", where, what, name))
			}
		}
	}
	optional := func(v interface{}) []string { // a name, when one is given
		if s, ok := v.(string); ok && s != "" {
			return []string{s}
		}
		return nil
	}
	for i, o := range items(doc["outbounds"]) {
		where := fmt.Sprintf("outbounds[%d]", i)
		refer(where+".detour", optional(member(o, "detour")), outbounds, "outbound")
		refer(where+".domain_resolver", optional(member(o, "domain_resolver")), servers, "DNS server")
		refer(where+".domain_resolver.server", optional(member(o, "domain_resolver", "server")), servers, "DNS server")
		if t := member(o, "type"); t == "selector" || t == "urltest" {
			members := texts(member(o, "outbounds"))
			if len(members) == 0 {
				problems = append(problems, where+": a group without members")
			}
			refer(where+".outbounds", members, outbounds, "outbound")
			if d, ok := member(o, "default").(string); ok && d != "" && !contains(members, d) {
				problems = append(problems, fmt.Sprintf("%s.default: %q is not a member", where, d))
			}
		}
	}
	refer("route.final", optional(member(doc, "route", "final")), outbounds, "outbound")
	refer("route.default_domain_resolver", optional(member(doc, "route", "default_domain_resolver")), servers, "DNS server")
	refer("route.default_domain_resolver.server", optional(member(doc, "route", "default_domain_resolver", "server")), servers, "DNS server")
	for i, rs := range items(member(doc, "route", "rule_set")) {
		refer(fmt.Sprintf("route.rule_set[%d].download_detour", i), optional(member(rs, "download_detour")), outbounds, "outbound")
	}
	refer("dns.final", optional(member(doc, "dns", "final")), servers, "DNS server")
	for i, s := range items(member(doc, "dns", "servers")) {
		refer(fmt.Sprintf("dns.servers[%d].detour", i), optional(member(s, "detour")), outbounds, "outbound")
	}
	// Route rules lead to an outbound, DNS rules to a DNS server (the "route" action, the default).
	for _, rules := range []struct {
		section, target, what string
		set                   map[string]bool
	}{{"route", "outbound", "outbound", outbounds}, {"dns", "server", "DNS server", servers}} {
		for i, rule := range items(member(doc, rules.section, "rules")) {
			where := fmt.Sprintf("%s.rules[%d]", rules.section, i)
			action, _ := member(rule, "action").(string)
			target := optional(member(rule, rules.target))
			if (action == "" || action == "route") && target == nil {
				problems = append(problems, fmt.Sprintf("%s: a rule of action route without %s", where, rules.target))
			}
			refer(where+"."+rules.target, target, rules.set, rules.what)
			refer(where+".rule_set", texts(member(rule, "rule_set")), ruleSets, "rule set")
		}
	}
	return problems
}

func contains(list []string, s string) bool {
	for _, e := range list {
		if e == s {
			return true
		}
	}
	return false
}

// memberPaths names every member of an outbound below its type, tag and server: "tls",
// "tls.utls", and a typed member with its type ("transport=ws").
func memberPaths(prefix string, obj map[string]interface{}, out map[string]bool) {
	for k, v := range obj {
		if prefix == "" && (k == "type" || k == "tag" || k == "server" || k == "server_port") {
			continue
		}
		out[prefix+k] = true
		if sub, ok := v.(map[string]interface{}); ok {
			if t, ok := sub["type"].(string); ok {
				out[prefix+k+"="+t] = true
			}
			memberPaths(prefix+k+".", sub, out)
		}
	}
}

// describeOutbound names a node outbound's type, transport and security ("vless, grpc, reality").
func describeOutbound(obj map[string]interface{}) string {
	transport, _ := member(obj, "transport", "type").(string)
	if transport == "" {
		transport = "tcp"
	}
	security := "no tls"
	if member(obj, "tls", "reality") != nil {
		security = "reality"
	} else if member(obj, "tls") != nil {
		security = "tls"
	}
	return fmt.Sprintf("%v, %s, %s", obj["type"], transport, security)
}

func formSeen(form string, paths map[string]bool) bool {
	for _, term := range strings.Fields(form) {
		if strings.HasPrefix(term, "!") == paths[strings.TrimPrefix(term, "!")] {
			return false
		}
	}
	return true
}

// checkSingboxOutput checks one rendered output: each node outbound on its own (recording the
// forms of those that pass), every other object, and the references.
func checkSingboxOutput(r *report, label, out string, seen map[string][]map[string]bool) {
	doc, err := parseSingbox(out)
	if err != nil {
		r.fail(label, []string{err.Error()})
		return
	}
	var groups []interface{}
	for i, o := range items(doc["outbounds"]) {
		obj, _ := o.(map[string]interface{})
		t, _ := obj["type"].(string)
		if obj == nil || groupTypes[t] {
			groups = append(groups, o)
			continue
		}
		path := fmt.Sprintf("outbounds[%d]", i)
		problems := checkObject(path, "outbound", o)
		if member(obj, "tls", "reality", "enabled") == true && member(obj, "tls", "utls", "enabled") != true {
			problems = append(problems, path+".tls: uTLS is required by reality client")
		}
		r.record(fmt.Sprintf("%s/%v: %s", label, obj["tag"], describeOutbound(obj)), problems)
		if len(problems) == 0 {
			paths := map[string]bool{}
			memberPaths("", obj, paths)
			seen[t] = append(seen[t], paths)
		}
	}
	rest := map[string]interface{}{}
	for k, v := range doc {
		rest[k] = v
	}
	if _, ok := doc["outbounds"].([]interface{}); ok {
		rest["outbounds"] = groups
	}
	r.record(label+": every other object", checkObject("", "options", rest))
	r.record(label+": references", singboxReferences(doc))
}

func runSingboxSchema(args []string) int {
	run, err := parseFixtureRun(flag.NewFlagSet("singbox-schema", flag.ExitOnError), args)
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		return 1
	}
	r := &report{}
	seen := map[string][]map[string]bool{}
	for _, c := range run.cases {
		out, err := run.render(c)
		if err != nil {
			r.fail(c, []string{err.Error()})
			continue
		}
		checkSingboxOutput(r, c, out, seen)
	}
	types := make([]string, 0, len(singboxForms))
	for t := range singboxForms {
		types = append(types, t)
	}
	sort.Strings(types)
	for _, t := range types {
		var missing []string
		for _, form := range singboxForms[t] {
			found := false
			for _, paths := range seen[t] {
				found = found || formSeen(form, paths)
			}
			if !found {
				missing = append(missing, "not seen passing: "+form)
			}
		}
		r.record(fmt.Sprintf("%s: all %d forms seen passing", t, len(singboxForms[t])), missing)
	}
	fmt.Printf("%d passed, %d failed\n", r.passed, r.failed)
	if r.failed > 0 {
		return 1
	}
	return 0
}
