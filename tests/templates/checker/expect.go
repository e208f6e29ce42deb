package main

import (
	"encoding/json"
	"fmt"
	"os"
	"path/filepath"
	"regexp"
	"strings"

	"gopkg.in/yaml.v3"
)

// An expectation is one hand-written file of a fixture directory:
//
//	<template>.txt            the whole output, byte for byte
//	surge.sections.txt        the named sections ("[Proxy]" ...) and the lines before the first
//	                          section, each compared line by line; sections not listed are not
//	                          compared
//	clash.yaml                leading "#" lines compared exactly; the output must parse as YAML,
//	                          and every top-level member listed must equal the output's, in
//	                          order, with the same scalar types
//	singbox.json              the first line is the comment line; the rest as for clash.yaml,
//	                          and the output must also be valid JSON
//	clash.full.yaml,          as above, and the output has no top-level member besides those
//	singbox.full.json         listed
//
// The marker __CONTROLLER_ACCESS_PASSWORD__ in an expectation stands for the installation's
// controller password.
type expectation struct {
	path  string
	check func(out, password string) []string
}

func expectationsFor(caseDir, name string) []expectation {
	var out []expectation
	add := func(file string, check func(want, out string) []string) {
		path := filepath.Join(caseDir, file)
		raw, err := os.ReadFile(path)
		if err != nil {
			return
		}
		out = append(out, expectation{path, func(got, password string) []string {
			return check(strings.ReplaceAll(string(raw), passwordMarker, password), got)
		}})
	}
	add(name+".txt", compareText)
	if name == "surge" {
		add("surge.sections.txt", compareSections)
	}
	if name == "clash" {
		add("clash.yaml", func(w, g string) []string { return compareClash(w, g, false) })
		add("clash.full.yaml", func(w, g string) []string { return compareClash(w, g, true) })
	}
	if name == "singbox" {
		add("singbox.json", func(w, g string) []string { return compareSingbox(w, g, false) })
		add("singbox.full.json", func(w, g string) []string { return compareSingbox(w, g, true) })
	}
	return out
}

func compareText(want, got string) []string {
	if want == got {
		return nil
	}
	return []string{lineDiff(want, got)}
}

// lineDiff shows the first differing line with its neighbours.
func lineDiff(want, got string) string {
	w, g := strings.Split(want, "\n"), strings.Split(got, "\n")
	i := 0
	for i < len(w) && i < len(g) && w[i] == g[i] {
		i++
	}
	var b strings.Builder
	fmt.Fprintf(&b, "first difference at line %d (want %d lines, got %d)", i+1, len(w), len(g))
	for j := i; j < i+3; j++ {
		if j < len(w) {
			fmt.Fprintf(&b, "\nwant: %q", w[j])
		}
		if j < len(g) {
			fmt.Fprintf(&b, "\ngot:  %q", g[j])
		}
	}
	return b.String()
}

// splitSections cuts a sectioned profile into the lines before the first "[...]" header and
// the lines of each section (header excluded, trailing empty lines dropped).
func splitSections(text string) (order []string, sections map[string][]string) {
	sections = map[string][]string{}
	current := ""
	order = append(order, current)
	for _, line := range strings.Split(strings.TrimSuffix(text, "\n"), "\n") {
		if strings.HasPrefix(line, "[") && strings.HasSuffix(line, "]") {
			current = line
			order = append(order, current)
			sections[current] = []string{}
			continue
		}
		sections[current] = append(sections[current], line)
	}
	for k, v := range sections {
		for len(v) > 0 && v[len(v)-1] == "" {
			v = v[:len(v)-1]
		}
		sections[k] = v
	}
	return order, sections
}

func compareSections(want, got string) []string {
	var problems []string
	wantOrder, wantSections := splitSections(want)
	_, gotSections := splitSections(got)
	for _, name := range wantOrder {
		w := strings.Join(wantSections[name], "\n")
		g, ok := gotSections[name]
		if !ok {
			problems = append(problems, "missing section "+name)
			continue
		}
		if name == "" && len(wantSections[name]) == 0 {
			continue
		}
		if w != strings.Join(g, "\n") {
			label := name
			if label == "" {
				label = "(before the first section)"
			}
			problems = append(problems, label+": "+lineDiff(w, strings.Join(g, "\n")))
		}
	}
	return problems
}

func leadingComments(text string) []string {
	var out []string
	for _, line := range strings.Split(text, "\n") {
		if !strings.HasPrefix(line, "#") {
			break
		}
		out = append(out, line)
	}
	return out
}

func compareClash(want, got string, whole bool) []string {
	var problems []string
	wc, gc := leadingComments(want), leadingComments(got)
	if strings.Join(wc, "\n") != strings.Join(gc[:min(len(gc), len(wc))], "\n") {
		problems = append(problems, "comment lines: "+lineDiff(strings.Join(wc, "\n"), strings.Join(gc, "\n")))
	}
	return append(problems, compareDocuments(want, got, whole)...)
}

func compareSingbox(want, got string, whole bool) []string {
	var problems []string
	wantFirst, wantDoc, _ := strings.Cut(want, "\n")
	gotFirst, gotDoc, _ := strings.Cut(got, "\n")
	if wantFirst != gotFirst {
		problems = append(problems, fmt.Sprintf("comment line: want %q, got %q", wantFirst, gotFirst))
	}
	if !json.Valid([]byte(gotDoc)) {
		var v interface{}
		err := json.Unmarshal([]byte(gotDoc), &v)
		return append(problems, fmt.Sprintf("output is not JSON: %v", err))
	}
	problems = append(problems, checkOutboundLines(gotDoc)...)
	return append(problems, compareDocuments(wantDoc, gotDoc, whole)...)
}

var nodeLine = regexp.MustCompile(`^ *\{ "type": .* \},?$`)

// Each node outbound stands on one line of its own.
func checkOutboundLines(doc string) []string {
	var problems []string
	for _, line := range strings.Split(doc, "\n") {
		if strings.Contains(line, `"server_port"`) && !nodeLine.MatchString(line) {
			problems = append(problems, fmt.Sprintf("node outbound not on one line of the form { ... }: %q", line))
		}
	}
	return problems
}

// compareDocuments parses both texts as YAML (JSON being YAML too) and compares the
// top-level members that the expectation lists (all members when whole is set).
func compareDocuments(want, got string, whole bool) []string {
	var w, g yaml.Node
	if err := yaml.Unmarshal([]byte(got), &g); err != nil {
		return []string{"output does not parse: " + err.Error()}
	}
	gm := docRoot(&g)
	if gm == nil || gm.Kind != yaml.MappingNode {
		return []string{"output is not a mapping"}
	}
	if err := yaml.Unmarshal([]byte(want), &w); err != nil {
		return []string{"expectation does not parse: " + err.Error()}
	}
	wm := docRoot(&w)
	if wm == nil {
		return nil // an expectation of comment lines only
	}
	if wm.Kind != yaml.MappingNode {
		return []string{"expectation is not a mapping"}
	}
	var problems []string
	if whole && len(wm.Content) != len(gm.Content) {
		problems = append(problems, fmt.Sprintf("top level: want %s, got %s", describe(wm), describe(gm)))
	}
	last := -1
	for i := 0; i+1 < len(wm.Content); i += 2 {
		key := wm.Content[i].Value
		at := -1
		for j := 0; j+1 < len(gm.Content); j += 2 {
			if gm.Content[j].Value == key {
				at = j
				break
			}
		}
		if at < 0 {
			problems = append(problems, "missing member "+key)
			continue
		}
		if at < last {
			problems = append(problems, "member "+key+" out of order")
		}
		last = at
		problems = append(problems, compareNodes(key, wm.Content[i+1], gm.Content[at+1])...)
	}
	return problems
}

func docRoot(n *yaml.Node) *yaml.Node {
	if n.Kind == yaml.DocumentNode && len(n.Content) == 1 {
		return n.Content[0]
	}
	return nil
}

func describe(n *yaml.Node) string {
	switch n.Kind {
	case yaml.ScalarNode:
		return fmt.Sprintf("%s %q", n.ShortTag(), n.Value)
	case yaml.MappingNode:
		var keys []string
		for i := 0; i < len(n.Content); i += 2 {
			keys = append(keys, n.Content[i].Value)
		}
		return "mapping {" + strings.Join(keys, ", ") + "}"
	case yaml.SequenceNode:
		return fmt.Sprintf("sequence of %d", len(n.Content))
	}
	return fmt.Sprintf("node kind %d", n.Kind)
}

// compareNodes compares member by member: mapping keys in order, sequence items in order,
// scalars by resolved type and value.
func compareNodes(path string, w, g *yaml.Node) []string {
	if w.Kind != g.Kind {
		return []string{fmt.Sprintf("%s: want %s, got %s", path, describe(w), describe(g))}
	}
	switch w.Kind {
	case yaml.ScalarNode:
		if w.ShortTag() != g.ShortTag() || w.Value != g.Value {
			return []string{fmt.Sprintf("%s: want %s, got %s", path, describe(w), describe(g))}
		}
		return nil
	case yaml.SequenceNode:
		var problems []string
		if len(w.Content) != len(g.Content) {
			problems = append(problems, fmt.Sprintf("%s: want %d items, got %d", path, len(w.Content), len(g.Content)))
		}
		for i := 0; i < len(w.Content) && i < len(g.Content); i++ {
			problems = append(problems, compareNodes(fmt.Sprintf("%s[%d]", path, i), w.Content[i], g.Content[i])...)
		}
		return problems
	case yaml.MappingNode:
		if len(w.Content) != len(g.Content) {
			return []string{fmt.Sprintf("%s: want %s, got %s", path, describe(w), describe(g))}
		}
		var problems []string
		for i := 0; i+1 < len(w.Content); i += 2 {
			if w.Content[i].Value != g.Content[i].Value {
				return append(problems, fmt.Sprintf("%s: want %s, got %s", path, describe(w), describe(g)))
			}
			problems = append(problems, compareNodes(path+"."+w.Content[i].Value, w.Content[i+1], g.Content[i+1])...)
		}
		return problems
	}
	return []string{path + ": unexpected node kind"}
}

func min(a, b int) int {
	if a < b {
		return a
	}
	return b
}
