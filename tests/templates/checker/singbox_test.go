package main

import (
	"os"
	"strings"
	"testing"
)

// The sing-box check must refuse what sing-box refuses: each case breaks one thing in an
// output of the template and names the complaint expected.
func TestSingboxCheckRefusesBrokenConfigurations(t *testing.T) {
	text, err := os.ReadFile("../../../tools/migrate/migrate/templates/singbox.tmpl")
	if err != nil {
		t.Fatal(err)
	}
	in, err := readInput("../fixtures/vless/input.json")
	if err != nil {
		t.Fatal(err)
	}
	good, err := render(string(text), in)
	if err != nil {
		t.Fatal(err)
	}
	cases := []struct{ name, old, new, want string }{
		{"unknown field", `"flow": "xtls-rprx-vision"`, `"flow": "xtls-rprx-vision", "reduce_rtt": true`, `unknown field "reduce_rtt" (outbound vless)`},
		{"unknown field in a nested object", `"fingerprint": "safari"`, `"fingerprint": "safari", "mode": 1`, `unknown field "mode" (utls)`},
		{"unknown field at the top level", `"log": {`, `"logs": {}, "log": {`, `unknown field "logs" (options)`},
		{"unknown field in a rule", `{ "action": "sniff" }`, `{ "action": "sniff", "outbound": "直连" }`, `unknown field "outbound" (route rule sniff)`},
		{"text for a number", `"server_port": 443`, `"server_port": "443"`, `server_port: want a whole number from 0 to 65535`},
		{"number for a duration", `"uuid": "a1b2`, `"connect_timeout": 5, "uuid": "a1b2`, `connect_timeout: want a duration text`},
		{"unknown outbound type", `"type": "direct"`, `"type": "freedom"`, `unknown outbound type "freedom"`},
		{"reality without utls", `"utls": { "enabled": true, "fingerprint": "chrome" }, `, ``, `uTLS is required by reality client`},
		{"duplicate tag", `"tag": "vl-ws"`, `"tag": "vl-reality"`, `duplicate tag "vl-reality"`},
		{"selector member missing", `"vl-grpc", "直连"]`, `"vl-gone", "直连"]`, `outbound "vl-gone" not found`},
		{"route rule outbound missing", `"outbound": "Youtube"`, `"outbound": "YouTube"`, `outbound "YouTube" not found`},
		{"rule set missing", `"rule_set": "geosite-openai"`, `"rule_set": "geosite-chatgpt"`, `rule set "geosite-chatgpt" not found`},
		{"DNS server missing", `{ "rule_set": "geosite-cn", "server": "ali" }`, `{ "rule_set": "geosite-cn", "server": "alidns" }`, `DNS server "alidns" not found`},
		{"DNS detour missing", `"detour": "节点选择"`, `"detour": "proxy"`, `outbound "proxy" not found`},
		{"route.final missing", `"auto_detect_interface": true`, `"auto_detect_interface": true, "final": "Final"`, `route.final: outbound "Final" not found`},
		{"route rule without outbound", `{ "ip_is_private": true, "outbound": "直连" }`, `{ "ip_is_private": true }`, `a rule of action route without outbound`},
		{"selector default not a member", `"tag": "Github", "type": "selector",`, `"tag": "Github", "type": "selector", "default": "vl-ws2",`, `"vl-ws2" is not a member`},
		{"no comment line", "// ", "", `the first line is not a comment line`},
	}
	for _, c := range cases {
		if !strings.Contains(good, c.old) {
			t.Fatalf("%s: the output holds no %q", c.name, c.old)
		}
		r := &report{}
		checkSingboxOutput(r, c.name, strings.Replace(good, c.old, c.new, 1), map[string][]map[string]bool{})
		if got := strings.Join(r.problems, "\n"); !strings.Contains(got, c.want) {
			t.Errorf("%s: want a problem %q, got %q", c.name, c.want, got)
		}
	}
	r := &report{}
	checkSingboxOutput(r, "unchanged", good, map[string][]map[string]bool{})
	if r.failed != 0 {
		t.Errorf("the unchanged output fails")
	}
}
