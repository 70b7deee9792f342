module quillmar.example/receiver-examples

go 1.19

require quillmar.example/receiver v1.0.1

// The module is taken from this source tree, never fetched.
replace quillmar.example/receiver => ../../../receivers/go
