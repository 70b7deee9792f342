module quillmar.example/receiver

go 1.19
