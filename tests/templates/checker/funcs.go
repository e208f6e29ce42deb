package main

import (
	"strings"
	"text/template"
	"time"

	"github.com/Masterminds/sprig"
)

// funcMap is the backend renderer's function table: sprig's functions, with the few whose
// meaning the templates rely on differently from sprig's defined here.
func funcMap(now time.Time) template.FuncMap {
	funcs := sprig.TxtFuncMap()
	// unixEpoch turns whole seconds into a point in time (sprig's goes the other way).
	funcs["unixEpoch"] = func(seconds interface{}) time.Time {
		return time.Unix(toInt64(seconds), 0)
	}
	// contains takes the text first and the part second.
	funcs["contains"] = func(text, part string) bool { return strings.Contains(text, part) }
	// A fixed clock, so that "generated at" lines can be compared.
	funcs["now"] = func() time.Time { return now }
	return funcs
}

func toInt64(v interface{}) int64 {
	switch n := v.(type) {
	case int64:
		return n
	case int:
		return int64(n)
	case float64:
		return int64(n)
	}
	return sprig.TxtFuncMap()["int64"].(func(interface{}) int64)(v)
}
