// template_check renders the subscription templates of subscribe_application the way the
// backend does (Go's text/template with the sprig functions) and compares the output with
// hand-written expectations.
//
//	template_check render -template FILE -data FILE      render one template with input.json
//	template_check check -fixtures DIR -templates DIR    the five *.tmpl sources
//	template_check check -fixtures DIR -dump FILE -sources DIR
//	                                                     the five texts as stored by a database
//	                                                     ("<id> <hex>" per line), first compared
//	                                                     with the sources byte for byte
//	template_check show -dump FILE -id N                 print one stored text
//	template_check render-each (-template FILE | -dump FILE -id N) -fixtures DIR -out DIR
//	                                                     render one template with every fixture,
//	                                                     into DIR/<fixture>.out
//	template_check singbox-schema (-template FILE | -dump FILE -id N) -fixtures DIR
//	                                                     render the sing-box template with every
//	                                                     fixture and check each output as sing-box
//	                                                     reads it (singbox.go)
package main

import (
	"bytes"
	"encoding/json"
	"flag"
	"fmt"
	"os"
	"path/filepath"
	"sort"
	"strings"
	"text/template"
	"time"
)

var templateNames = []string{"default", "shadowrocket", "clash", "singbox", "surge"} // rows 1 to 5

// Input is one fixture's input.json: a fixed clock and the template's root value.
type Input struct {
	Now  string          `json:"now"`
	Data json.RawMessage `json:"data"`
}

func main() {
	// The renderer writes times in its local zone; the fixtures are worked out in UTC.
	time.Local = time.UTC
	if len(os.Args) < 2 {
		usage()
	}
	switch os.Args[1] {
	case "render":
		os.Exit(runRender(os.Args[2:]))
	case "check":
		os.Exit(runCheck(os.Args[2:]))
	case "show":
		os.Exit(runShow(os.Args[2:]))
	case "render-each":
		os.Exit(runRenderEach(os.Args[2:]))
	case "singbox-schema":
		os.Exit(runSingboxSchema(os.Args[2:]))
	}
	usage()
}

func usage() {
	fmt.Fprintln(os.Stderr, "usage: template_check render -template FILE -data FILE | check -fixtures DIR (-templates DIR | -dump FILE -sources DIR)"+
		" | show -dump FILE -id N | render-each (-template FILE | -dump FILE -id N) -fixtures DIR -out DIR"+
		" | singbox-schema (-template FILE | -dump FILE -id N) -fixtures DIR")
	os.Exit(2)
}

func runRender(args []string) int {
	fs := flag.NewFlagSet("render", flag.ExitOnError)
	tmplPath := fs.String("template", "", "template file")
	dataPath := fs.String("data", "", "input.json")
	fs.Parse(args)
	text, err := os.ReadFile(*tmplPath)
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		return 1
	}
	in, err := readInput(*dataPath)
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		return 1
	}
	out, err := render(string(withDevPassword(string(text))), in)
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		return 1
	}
	os.Stdout.WriteString(out)
	return 0
}

func runShow(args []string) int {
	fs := flag.NewFlagSet("show", flag.ExitOnError)
	dump := fs.String("dump", "", "templates as stored")
	id := fs.Int("id", 0, "row id")
	fs.Parse(args)
	stored, err := readDump(*dump)
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		return 1
	}
	text, ok := stored[*id]
	if !ok {
		fmt.Fprintf(os.Stderr, "no row %d\n", *id)
		return 1
	}
	os.Stdout.WriteString(text)
	return 0
}

func runRenderEach(args []string) int {
	fs := flag.NewFlagSet("render-each", flag.ExitOnError)
	outDir := fs.String("out", "", "directory for the outputs")
	run, err := parseFixtureRun(fs, args)
	if *outDir == "" {
		usage()
	}
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		return 1
	}
	for _, c := range run.cases {
		out, err := run.render(c)
		if err == nil {
			err = os.WriteFile(filepath.Join(*outDir, c+".out"), []byte(out), 0o644)
		}
		if err != nil {
			fmt.Fprintf(os.Stderr, "%s: %v\n", c, err)
			return 1
		}
	}
	return 0
}

// A fixtureRun is one template to render with every fixture of a directory.
type fixtureRun struct {
	text, dir string
	cases     []string
}

// parseFixtureRun parses the flags that name the template (-template FILE, or -dump FILE -id N)
// and the fixtures (-fixtures DIR), besides those the caller defined on fs.
func parseFixtureRun(fs *flag.FlagSet, args []string) (fixtureRun, error) {
	tmplPath := fs.String("template", "", "template file")
	dump := fs.String("dump", "", "templates as stored")
	id := fs.Int("id", 0, "row id of the stored template")
	fixtures := fs.String("fixtures", "", "fixture directory")
	fs.Parse(args)
	if (*tmplPath == "") == (*dump == "") || *fixtures == "" {
		usage()
	}
	run := fixtureRun{dir: *fixtures}
	var err error
	if run.text, err = loadTemplate(*tmplPath, *dump, *id); err != nil {
		return run, err
	}
	run.cases, err = fixtureCases(*fixtures)
	return run, err
}

// render renders the template with one fixture's input.
func (run fixtureRun) render(fixture string) (string, error) {
	in, err := readInput(filepath.Join(run.dir, fixture, "input.json"))
	if err != nil {
		return "", err
	}
	return render(run.text, in)
}

// loadTemplate reads one template: a source file (with the development password), or row id
// of a dump of the stored texts.
func loadTemplate(path, dump string, id int) (string, error) {
	if path != "" {
		b, err := os.ReadFile(path)
		return withDevPassword(string(b)), err
	}
	stored, err := readDump(dump)
	if err != nil {
		return "", err
	}
	text, ok := stored[id]
	if !ok {
		return "", fmt.Errorf("no row %d", id)
	}
	return text, nil
}

// fixtureCases names the fixture directories, in order.
func fixtureCases(dir string) ([]string, error) {
	entries, err := os.ReadDir(dir)
	if err != nil {
		return nil, err
	}
	var cases []string
	for _, e := range entries {
		if e.IsDir() {
			cases = append(cases, e.Name())
		}
	}
	sort.Strings(cases)
	return cases, nil
}

func readInput(path string) (Input, error) {
	var in Input
	raw, err := os.ReadFile(path)
	if err != nil {
		return in, err
	}
	if err := json.Unmarshal(raw, &in); err != nil {
		return in, fmt.Errorf("%s: %v", path, err)
	}
	return in, nil
}

// render runs one template over the fixture's data with the fixture's clock.
func render(text string, in Input) (string, error) {
	now := time.Date(2025, 4, 22, 14, 25, 16, 0, time.UTC)
	if in.Now != "" {
		t, err := time.Parse(time.RFC3339, in.Now)
		if err != nil {
			return "", err
		}
		now = t
	}
	data, err := decodeData(in.Data)
	if err != nil {
		return "", err
	}
	t, err := template.New("subscribe").Funcs(funcMap(now)).Parse(text)
	if err != nil {
		return "", err
	}
	var buf bytes.Buffer
	if err := t.Execute(&buf, data); err != nil {
		return "", err
	}
	return buf.String(), nil
}

// decodeData reads the root value as the backend hands it over: maps of named fields, whole
// numbers as int64 and other numbers as float64.
func decodeData(raw json.RawMessage) (interface{}, error) {
	dec := json.NewDecoder(bytes.NewReader(raw))
	dec.UseNumber()
	var v interface{}
	if err := dec.Decode(&v); err != nil {
		return nil, err
	}
	return convertNumbers(v), nil
}

func convertNumbers(v interface{}) interface{} {
	switch x := v.(type) {
	case map[string]interface{}:
		for k, e := range x {
			x[k] = convertNumbers(e)
		}
	case []interface{}:
		for i, e := range x {
			x[i] = convertNumbers(e)
		}
	case json.Number:
		if n, err := x.Int64(); err == nil {
			return n
		}
		f, _ := x.Float64()
		return f
	}
	return v
}

type report struct {
	passed, failed int
	problems       []string // every problem reported, in order
}

func (r *report) pass(name string) {
	r.passed++
	fmt.Printf("PASS %s\n", name)
}

func (r *report) fail(name string, problems []string) {
	r.failed++
	fmt.Printf("FAIL %s\n", name)
	r.problems = append(r.problems, problems...)
	for _, p := range problems {
		fmt.Printf("    %s\n", strings.ReplaceAll(p, "\n", "\n    "))
	}
}

func (r *report) record(name string, problems []string) {
	if len(problems) == 0 {
		r.pass(name)
	} else {
		r.fail(name, problems)
	}
}

func runCheck(args []string) int {
	fs := flag.NewFlagSet("check", flag.ExitOnError)
	fixtures := fs.String("fixtures", "", "fixture directory")
	templatesDir := fs.String("templates", "", "directory of the five template sources")
	dump := fs.String("dump", "", "templates as stored: lines of id and hex text")
	sources := fs.String("sources", "", "template sources to compare a dump with")
	fs.Parse(args)
	if *fixtures == "" || (*templatesDir == "") == (*dump == "") || (*dump != "" && *sources == "") {
		usage()
	}

	r := &report{}
	var texts map[string]string
	var password string
	if *dump != "" {
		stored, err := readDump(*dump)
		if err != nil {
			fmt.Fprintln(os.Stderr, err)
			return 1
		}
		src, err := readSources(*sources)
		if err != nil {
			fmt.Fprintln(os.Stderr, err)
			return 1
		}
		texts, password = checkStored(r, stored, src)
	} else {
		src, err := readSources(*templatesDir)
		if err != nil {
			fmt.Fprintln(os.Stderr, err)
			return 1
		}
		texts = map[string]string{}
		for name, text := range src {
			texts[name] = withDevPassword(text)
		}
		password = devPassword
		checkEndings(r, "sources", texts)
	}
	if texts != nil {
		checkFixtures(r, *fixtures, texts, password)
	}
	fmt.Printf("%d passed, %d failed\n", r.passed, r.failed)
	if r.failed > 0 {
		return 1
	}
	return 0
}

func readSources(dir string) (map[string]string, error) {
	out := map[string]string{}
	for _, name := range templateNames {
		b, err := os.ReadFile(filepath.Join(dir, name+".tmpl"))
		if err != nil {
			return nil, err
		}
		out[name] = string(b)
	}
	return out, nil
}

func checkFixtures(r *report, dir string, texts map[string]string, password string) {
	cases, err := fixtureCases(dir)
	if err != nil {
		r.fail("fixtures", []string{err.Error()})
		return
	}
	for _, c := range cases {
		caseDir := filepath.Join(dir, c)
		in, err := readInput(filepath.Join(caseDir, "input.json"))
		if err != nil {
			r.fail(c, []string{err.Error()})
			continue
		}
		checked := 0
		for _, name := range templateNames {
			for _, exp := range expectationsFor(caseDir, name) {
				checked++
				label := c + "/" + filepath.Base(exp.path)
				out, err := render(texts[name], in)
				if err != nil {
					r.fail(label, []string{"render: " + err.Error()})
					continue
				}
				r.record(label, exp.check(out, password))
			}
		}
		if checked == 0 {
			r.fail(c, []string{"no expectation files"})
		}
	}
}
