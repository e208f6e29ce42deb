package main

import (
	"bufio"
	"encoding/hex"
	"fmt"
	"os"
	"regexp"
	"strconv"
	"strings"
)

// The Surge template carries this marker in the repository; the migration replaces it with
// the installation's controller password.
const passwordMarker = "__CONTROLLER_ACCESS_PASSWORD__"

// devPassword stands in for the installation's password when rendering the sources.
const devPassword = "kovrin"

var storedPassword = regexp.MustCompile(`external-controller-access = ([a-z]{6})@0\.0\.0\.0:6170\n`)

func withDevPassword(text string) string {
	return strings.ReplaceAll(text, passwordMarker, devPassword)
}

// readDump reads "<id> <hex>" lines (psql's "|" separator is accepted as well).
func readDump(path string) (map[int]string, error) {
	f, err := os.Open(path)
	if err != nil {
		return nil, err
	}
	defer f.Close()
	out := map[int]string{}
	sc := bufio.NewScanner(f)
	sc.Buffer(make([]byte, 1<<20), 1<<24)
	for sc.Scan() {
		line := strings.TrimSpace(sc.Text())
		if line == "" {
			continue
		}
		fields := strings.FieldsFunc(line, func(r rune) bool { return r == ' ' || r == '\t' || r == '|' })
		if len(fields) != 2 {
			return nil, fmt.Errorf("%s: bad line %q", path, line)
		}
		id, err := strconv.Atoi(fields[0])
		if err != nil {
			return nil, err
		}
		b, err := hex.DecodeString(fields[1])
		if err != nil {
			return nil, err
		}
		out[id] = string(b)
	}
	return out, sc.Err()
}

// checkStored compares the stored texts with the sources and returns them by template name,
// with the installation's controller password.
func checkStored(r *report, stored map[int]string, sources map[string]string) (map[string]string, string) {
	texts := map[string]string{}
	var problems []string
	if len(stored) != len(templateNames) {
		problems = append(problems, fmt.Sprintf("%d templates stored, want %d", len(stored), len(templateNames)))
	}
	password := ""
	for i, name := range templateNames {
		text, ok := stored[i+1]
		if !ok {
			problems = append(problems, fmt.Sprintf("row %d has no template", i+1))
			continue
		}
		texts[name] = text
		want := sources[name]
		if strings.Contains(want, passwordMarker) {
			m := storedPassword.FindStringSubmatch(text)
			if m == nil {
				problems = append(problems, fmt.Sprintf("row %d: no six-letter controller password", i+1))
				continue
			}
			password = m[1]
			want = strings.ReplaceAll(want, passwordMarker, password)
		}
		if text != want {
			problems = append(problems, fmt.Sprintf("row %d differs from %s.tmpl: %s", i+1, name, firstDifference(want, text)))
		}
	}
	r.record("stored texts equal the sources", problems)
	checkEndings(r, "stored", texts)
	return texts, password
}

// checkEndings: every template but sing-box's ends with a line feed; no carriage returns.
func checkEndings(r *report, label string, texts map[string]string) {
	var problems []string
	for _, name := range templateNames {
		text := texts[name]
		endsLF := strings.HasSuffix(text, "\n")
		if name == "singbox" && endsLF {
			problems = append(problems, name+" ends with a line feed")
		}
		if name != "singbox" && !endsLF {
			problems = append(problems, name+" does not end with a line feed")
		}
		if strings.Contains(text, "\r") {
			problems = append(problems, name+" holds a carriage return")
		}
	}
	r.record(label+" template endings", problems)
}

func firstDifference(want, got string) string {
	n := 0
	for n < len(want) && n < len(got) && want[n] == got[n] {
		n++
	}
	return fmt.Sprintf("first difference at byte %d (want %d bytes, got %d): want %q, got %q",
		n, len(want), len(got), clip(want[n:]), clip(got[n:]))
}

func clip(s string) string {
	if len(s) > 40 {
		return s[:40]
	}
	return s
}
