module quillmar.example/receiver-examples

go 1.19

require quillmar.example/receiver v1.1.0

// The module is taken from beside the examples, never fetched: receivers/go in
// the source tree, and in the installed documentation folder as well.
replace quillmar.example/receiver => ../../../receivers/go
