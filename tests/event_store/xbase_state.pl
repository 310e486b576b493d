#!/usr/bin/perl
# The state of an event buffer as Debian's XBase modules read it: every row with its
# deletion flag, then the entries of both index tags in the order the trees give them.
# Output lines: "ROW recno deleted|ID|EVENT|EDATE|CARD", "KEY tag key|recno", "NOINDEX".
use strict;
use warnings;
use XBase;
use XBase::Index;

my ($dbf, $mdx) = @ARGV;
my $table = XBase->new(name => $dbf, ignorememo => 1, nomdx => 1) or die XBase->errstr;
for my $i (0 .. $table->last_record) {
  my ($deleted, @fields) = $table->get_record($i);
  die $table->errstr unless defined $deleted;
  s/\s+$// for @fields;
  print "ROW ", $i + 1, " ", join("|", $deleted ? 1 : 0, @fields), "\n";
}
$table->close;
# A stop may leave no index at all: the rows are still to be read.
if (!-e $mdx) {
  print "NOINDEX\nEND\n";
  exit 0;
}
for my $tag ('ID_IND', 'EDATE_IND') {
  my $index = XBase::Index->new($mdx, tag => $tag, type => 'C') or die XBase::Index->errstr;
  $index->prepare_select or die $index->errstr;
  while (my ($key, $recno) = $index->fetch) {
    $key =~ s/\s+$//;
    print "KEY $tag $key|$recno\n";
  }
}
print "END\n";
